// The console commands "get" and "set", their builders for the network object server, and the
// field operations they build.
#include <pthread.h>
#include <sched.h>
#include <time.h>

#include "framework/descriptors/DateTimeDescriptor.h"
#include "framework/descriptors/GuidDescriptor.h"
#include "framework/descriptors/LinkBasedDescriptor.h"
#include "framework/descriptors/ListBasedDescriptor.h"
#include "framework/descriptors/ListDescriptor.h"
#include "framework/formats/Encoder.h"
#include "framework/formats/Serializer.h"
#include "framework/reflection/Descriptor.h"
#include "framework/reflection/DynamicallyManagedInstance.h"
#include "framework/reflection/Field.h"
#include "framework/reflection/FieldCallbacks.h"
#include "framework/reflection/FieldOperations.h"
#include "framework/reflection/OutsideWrites.h"
#include "framework/reflection/RootObjects.h"
#include "framework/reflection/StaticallyManagedInstance.h"
#include "framework/reflection/TreeReadWait.h"
#include "system/InfoStatus.h"
#include "system/Lock.h"
#include "system/Excerpt.h"
#include "system/Log.h"
#include "system/MemoryStream.h"
#include "system/Stream.h"
#include "system/Thread.h"

char const* const validCommandRegex = "/_validate_";

typedef UniquePtr<Functors::FunctorBase, UniquePtrStuff::DefaultDeleter> FunctorPtr;

namespace {

char const* const kGetFunction = "Status RootObjects::processGetCommand(const List<String> &, String &)";
char const* const kSetFunction = "Status RootObjects::processSetCommand(const List<String> &, String &)";
char const* const kMakeGetFunction =
    "Status RootObjects::makeFunctorForGetCommand(const List<String> &, UniquePtr<Functors::FunctorBase, "
    "UniquePtrStuff::DefaultDeleter> &, Tavo::StaticallyManagedInstance &, String &)";

template <class ManagedInstanceType>
char const* getInstanceFunction();
template <>
char const* getInstanceFunction<Tavo::DynamicallyManagedInstance>()
{
    return "Status do_getInstance(const List<String> &, const FieldInstance &, ManagedInstanceType &, "
           "UniquePtr<Functors::FunctorBase, UniquePtrStuff::DefaultDeleter> &) [with ManagedInstanceType = "
           "Tavo::DynamicallyManagedInstance]";
}
template <>
char const* getInstanceFunction<Tavo::StaticallyManagedInstance>()
{
    return "Status do_getInstance(const List<String> &, const FieldInstance &, ManagedInstanceType &, "
           "UniquePtr<Functors::FunctorBase, UniquePtrStuff::DefaultDeleter> &) [with ManagedInstanceType = "
           "Tavo::StaticallyManagedInstance]";
}

// Where a get or set failed: the check that failed, in its function and line.
struct Check {
    char const* expression;
    char const* function;
    int line;
};

// A get or set that failed, reported as the failed check followed by the request's own words: what
// was asked, of which object (a short escaped excerpt), and why.
Status failed(Check const& check, char const* request, List<String> const& args, String const& why)
{
    String object = args.getCount() >= 2 ? excerptOf(args[1], 64) : String("the root");
    return Log::report(STATUS_FAILURE, check.expression, check.function, __FILE__, check.line,
                       String::format("The %0 of %1 failed: %2", request, object, why));
}
// The same when the answer already holds the reason: its first words.
Status failedAsAnswered(Check const& check, char const* request, List<String> const& args, String const& answer)
{
    String reason = answer;
    reason.strip();
    return failed(check, request, args, reason.isEmpty() ? String("refused") : excerptOf(reason, 96));
}

void appendLine(String& result, String const& line)
{
    result += line;
    result += '\n';
}


bool keepsValueOnEmptyText(Descriptor const* type)
{
    return type != nullptr &&
           (type->isNumeric() || type == GuidDescriptor::unique() || type == DateTimeDescriptor::unique());
}

Instance textInstance(String const* text)
{
    return Instance(text, DescriptorHelper<String>::getDescriptor());
}

// The writes keep what they write (and, for the object write, the instance they write into)
// inside the functor, so the bound arguments live exactly as long as the functor.

// A whole object read from JSON text: its structural fields are left as they are (the check
// that the text keeps their values ran when the write was made).
class ObjectWrite : public Functors::Functor1<Status, Instance const&> {
public:
    ObjectWrite(Instance const& object, String const& value)
        : Functors::Functor1<Status, Instance const&>(this, &ObjectWrite::load, Instance()), mTarget(object), mValue(value)
    {
        p0 = textInstance(&mValue);
    }

private:
    Status load(Instance const& text)
    {
        OutsideWrites::HideStructural hide(mTarget.getType());
        return mTarget.setValue(text);
    }
    Instance mTarget;
    String mValue;
};

// A write that leaves the field as it is: answered as done.
class NoWrite : public Functors::Functor1<Status, Instance const&> {
public:
    NoWrite() : Functors::Functor1<Status, Instance const&>(this, &NoWrite::none, Instance()) {}

private:
    Status none(Instance const&) { return STATUS_SUCCESS; }
};

class ListItemWrite : public Functors::Functor3<Status, Instance const&, int, Instance const&> {
public:
    ListItemWrite(ListBasedDescriptor const* list, Instance const& collection, int index, String const& value)
        : Functors::Functor3<Status, Instance const&, int, Instance const&>(
              list, &ListBasedDescriptor::setListItemInstance, collection, index, Instance()),
          mValue(value)
    {
        p2 = textInstance(&mValue);
    }

private:
    String mValue;
};

typedef Functors::Functor2<Status, Instance const&, String const&> FieldWrite;
typedef Functors::Functor2<Status, void*, Object const*> LinkWrite;
typedef Functors::Functor1<void, Instance> ObjectRead;
typedef Functors::Functor3<bool, Instance const&, int, Instance&> ListItemRead;
typedef Functors::Functor2<Status, Instance const&, Instance const&> FieldRead;
typedef Functors::Functor1<Status, Instance> InPlaceRead;

// The validation of "get": the validator's answer for the candidate, as a message list.
Status validate(FieldInstance const& data, String const& candidate, InfoStatus& validationResult, bool& hasValidator,
                String& result)
{
    hasValidator = false;
    Instance genericParent = data.getGenericParent();
    Field const* field = data.getValidableField();
    if (genericParent.isNull() || field == nullptr) {
        Log::dev("Validation failure, impossible to find the real parent field");
        appendLine(result, "Validator not found");
        return STATUS_FAILURE;
    }
    Validator const* validator = field->getFieldValidationCallback();
    if (validator == nullptr) return STATUS_SUCCESS;
    hasValidator = true;
    Descriptor const* dataDescriptor = data.getInstance().getType();
    Descriptor const* fieldType = field->getType();
    String const& rest = data.getValidableInstancePath();
    Instance candidateText = textInstance(&candidate);
    Instance value;
    if (!rest.isEmpty()) {
        // The candidate replaces one value inside a copy of the field's current value.
        void* made = fieldType ? fieldType->createInstance() : nullptr;
        Instance current(field->getInstance(genericParent.getData()), fieldType);
        if (made == nullptr || fieldType->set(Instance(made, fieldType), current) == STATUS_FAILURE) {
            if (made != nullptr) fieldType->deleteInstance(made);
            Log::dev("Validation failure, impossible resolve the data value with the field to validate");
            appendLine(result, "Validator request error");
            return STATUS_FAILURE;
        }
        value.set(made, fieldType);
        FieldInstance inner(value);
        inner.setInstanceField(value);
        bool reached = inner.moveToField(rest);
        Descriptor const* reachedType = inner.getInstance().getType();
        if (!reached || reachedType == nullptr || reachedType->set(inner.getInstance(), candidateText) == STATUS_FAILURE) {
            fieldType->deleteInstance(made);
            Log::dev("Validation failure, impossible construct the field to validate");
            appendLine(result, "Validator request error");
            return STATUS_FAILURE;
        }
    } else {
        void* made = dataDescriptor ? dataDescriptor->createInstance() : nullptr;
        if (made == nullptr || dataDescriptor->set(Instance(made, dataDescriptor), candidateText) == STATUS_FAILURE) {
            if (made != nullptr) dataDescriptor->deleteInstance(made);
            Log::dev("Validation failure, impossible to convert the value to the field type");
            appendLine(result, "Validator request error");
            return STATUS_FAILURE;
        }
        value.set(made, dataDescriptor);
    }
    validationResult = validator->validate(genericParent, value);
    value.getType()->deleteInstance(value.getData());
    return STATUS_SUCCESS;
}

}  // namespace

// --- field operations ---

Status do_toField(List<String> const& args, FieldInstance& data, bool& isValidationCommand,
                  String& validationCommandValue, String& result)
{
    isValidationCommand = false;
    validationCommandValue.setEmpty();
    if (args.getCount() < 3 || args[2] == "/") return STATUS_SUCCESS;
    String path = args[2];
    static int const markerLength = 11;
    int marker = path.findIndexOfFirst(String(validCommandRegex));
    if (marker >= 1) {
        isValidationCommand = true;
        // One separator after the marker is skipped.
        if (marker + markerLength + 1 < path.getCount()) validationCommandValue = path.mid(marker + markerLength + 1);
        path = path.left(marker);
    }
    if (!data.moveToField(path)) {
        appendLine(result, String::format("object field not found: %0", path));
        return STATUS_FAILURE;
    }
    return STATUS_SUCCESS;
}

template <class ManagedInstanceType>
Status do_getInstance(List<String> const&, FieldInstance const& data, ManagedInstanceType& managedInstance,
                      FunctorPtr& f)
{
    f.reset();
    Field const* field = data.getField();
    Descriptor const* dataDescriptor = data.getInstance().getType();
    if (field == nullptr) {
        Instance object = data.getInstance();
        f.reset(new (std::nothrow) ObjectRead(&managedInstance, &ManagedInstanceType::set, object));
        return STATUS_SUCCESS;
    }
    int index = data.getListItemIndex();
    if (field->isArray() && index >= 0) {
        ListBasedDescriptor const* list = dynamic_cast<ListBasedDescriptor const*>(data.getInstanceField().getType());
        if (list == nullptr)
            return Log::report(STATUS_FAILURE, String::format("The read of %0 failed: its value is not a list",
                                                              field->getName()));
        managedInstance.set(data.getInstance());
        f.reset(new (std::nothrow)
                    ListItemRead(list, &ListBasedDescriptor::getListItemInstance, data.getInstanceField(), index, Instance()));
        return STATUS_SUCCESS;
    }
    bool throughField = field->hasGetter();
    if (field->isArray()) throughField = throughField || dataDescriptor != field->getType();
    if (throughField) {
        if (dataDescriptor == nullptr)
            return Log::report(STATUS_FAILURE, "dataDescriptor", getInstanceFunction<ManagedInstanceType>(), __FILE__,
                               __LINE__, String::format("The read of %0 failed: its value has no type", field->getName()));
        if (managedInstance.useAlternativeLocation(*dataDescriptor) != STATUS_SUCCESS)
            return Log::report(STATUS_FAILURE, String::format("The read of %0 failed: no room for a value of %1",
                                                              field->getName(), dataDescriptor->getClassName()));
        Status (Field::*read)(Instance const&, Instance const&) const = &Field::getInstance;
        f.reset(new (std::nothrow) FieldRead(field, read, data.getParent(), managedInstance.getInstance()));
        return STATUS_SUCCESS;
    }
    f.reset(new (std::nothrow) InPlaceRead(&managedInstance, &ManagedInstanceType::setAndCheck, data.getInstance()));
    return STATUS_SUCCESS;
}

template Status do_getInstance<Tavo::DynamicallyManagedInstance>(List<String> const&, FieldInstance const&,
                                                                 Tavo::DynamicallyManagedInstance&, FunctorPtr&);
template Status do_getInstance<Tavo::StaticallyManagedInstance>(List<String> const&, FieldInstance const&,
                                                                Tavo::StaticallyManagedInstance&, FunctorPtr&);

// --- "get" ---

namespace {
// Readers queue for the tree lock behind a plain mutex of their own first. The tree lock gives
// priority inheritance: every contended take or release of it is a system call through the
// kernel's priority chains, and connection threads reading at once contend for it on every
// read. Behind the gate at most one reader at a time waits for the tree lock (beside the
// writers), so readers mostly wait on the cheap mutex. A real-time thread, or one that holds a
// lock already (it may hold the tree lock, which the gate's holder could be waiting for), goes to
// the tree lock directly.
pthread_mutex_t* readGate()
{
    static pthread_mutex_t gate = [] {
        pthread_mutex_t made;
        pthread_mutexattr_t attributes;
        pthread_mutexattr_init(&attributes);
        pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_ADAPTIVE_NP);
        pthread_mutex_init(&made, &attributes);
        pthread_mutexattr_destroy(&attributes);
        return made;
    }();
    return &gate;
}

// Per thread: the bound crosses Commands::run, whose one handler signature (words, text) has no room for it.
thread_local int tReadWaitMs = 0;

class ReadHold {
public:
    explicit ReadHold(Lock& lock) : mLock(lock), mGate(nullptr), mHeld(false)
    {
        if (Lock::ThreadHasLock() || Thread::isCurrentThreadRealTime()) {
            mLock.acquire();
            mHeld = true;
            return;
        }
        int const waitMs = tReadWaitMs;
        if (waitMs <= 0) {
            if (pthread_mutex_lock(readGate()) == 0) mGate = readGate();
            mLock.acquire();
            mHeld = true;
            return;
        }
        const timespec deadline = after(CLOCK_MONOTONIC, waitMs);
        // The gate's timed take runs on the wall clock (the thread sanitizer does not follow a
        // monotonic-clock take, and reports its unlock as a fault); the tree's retries below keep
        // the monotonic deadline.
        const timespec wall = after(CLOCK_REALTIME, waitMs);
        if (pthread_mutex_timedlock(readGate(), &wall) != 0) return;
        mGate = readGate();
        // The tree lock has no timed take: the one reader behind the gate retries it, giving the
        // core away at first (the holder may be waiting for it), then sleeping in short steps.
        for (int tries = 0;; ++tries) {
            if (mLock.tryAcquire()) {
                mHeld = true;
                return;
            }
            if (tries < 64) {
                sched_yield();
                continue;
            }
            timespec now{};
            clock_gettime(CLOCK_MONOTONIC, &now);
            if (now.tv_sec > deadline.tv_sec || (now.tv_sec == deadline.tv_sec && now.tv_nsec >= deadline.tv_nsec))
                return;
            timespec pause{0, 50000L};
            nanosleep(&pause, nullptr);
        }
    }
    // The time `ms` milliseconds from now on `clock`.
    static timespec after(clockid_t clock, int ms)
    {
        timespec t{};
        clock_gettime(clock, &t);
        t.tv_sec += ms / 1000;
        t.tv_nsec += static_cast<long>(ms % 1000) * 1000000L;
        if (t.tv_nsec >= 1000000000L) {
            t.tv_sec += 1;
            t.tv_nsec -= 1000000000L;
        }
        return t;
    }
    ~ReadHold()
    {
        if (mHeld) mLock.release();
        if (mGate != nullptr) pthread_mutex_unlock(mGate);
    }
    bool isHeld() const { return mHeld; }
    ReadHold(ReadHold const&) = delete;
    ReadHold& operator=(ReadHold const&) = delete;

private:
    Lock& mLock;
    pthread_mutex_t* mGate;
    bool mHeld;
};
}  // namespace

TreeReadWait::TreeReadWait(int ms) : mPrevious(tReadWaitMs)
{
    if (ms > 0 && (tReadWaitMs <= 0 || ms < tReadWaitMs)) tReadWaitMs = ms;
}

TreeReadWait::~TreeReadWait() { tReadWaitMs = mPrevious; }

int TreeReadWait::current() { return tReadWaitMs; }

Status RootObjects::getCommandObject(List<String> const& args, Object const*& item, String& result) const
{
    int count = args.getCount();
    if (count < 2 || count > 5) {
        appendLine(result, "usage: get <name> [<field>] [<format>] [<linkedObjectsMode>]");
        return STATUS_FAILURE;
    }
    {
        LockScope scope(lock);
        item = getObject(Name(args[1]));
    }
    if (item == nullptr) {
        appendLine(result, String::format("object not found: %0", args[1]));
        return STATUS_FAILURE;
    }
    return STATUS_SUCCESS;
}

Status RootObjects::processGetCommand(List<String> const& args, String& result)
{
    int count = args.getCount();
    if (count < 2 || count > 5) {
        appendLine(result, "usage: get <name> [<field>] [<format>] [<linkedObjectsMode>]");
        return STATUS_FAILURE;
    }
    Serializer serializer;
    serializer.setLinkedObjects(Serializer::LinkedObjects::DONT_EXPORT);
    if (count >= 4) serializer.setFormat(Serializer::getFormat(args[3]));
    if (count == 5) {
        // Only a whole number the serializer knows is taken.
        if (args[4] == "0") serializer.setLinkedObjects(Serializer::LinkedObjects::DONT_EXPORT);
        else if (args[4] == "1") serializer.setLinkedObjects(Serializer::LinkedObjects::EXPORT_LIST);
        else if (args[4] == "2") serializer.setLinkedObjects(Serializer::LinkedObjects::EXPORT_INLINE);
        else {
            appendLine(result, String::format("invalid linked objects mode: %0", args[4]));
            return STATUS_FAILURE;
        }
    }
    Name const name(args[1]);
    MemoryStream stream;
    {
        // The look-up, the read and the walk of the value touch the tree: no command may change
        // it meanwhile. One hold from the look-up to the written text; what needs no tree is made
        // before, so that concurrent readers hold the lock as briefly as they can.
        ReadHold scope(lock);
        if (!scope.isHeld()) {
            appendLine(result, String::format("tree busy: no read of %0 within %1 ms", args[1], tReadWaitMs));
            return STATUS_FAILURE;
        }
        Object const* item = getObject(name);
        if (item == nullptr) {
            appendLine(result, String::format("object not found: %0", args[1]));
            return STATUS_FAILURE;
        }
        FieldInstance data(item);
        bool isValidationCommand = false;
        String validationCommandValue;
        if (do_toField(args, data, isValidationCommand, validationCommandValue, result) != STATUS_SUCCESS)
            return failedAsAnswered({"do_toField(args, data, isValidationCommand, validationCommandValue, result)",
                                     kGetFunction, __LINE__},
                                    "get", args, result);
        if (isValidationCommand && data.getField() != nullptr) {
            InfoStatus validationResult;
            bool hasValidator = false;
            if (validate(data, validationCommandValue, validationResult, hasValidator, result) != STATUS_SUCCESS)
                return STATUS_FAILURE;
            if (!hasValidator) {
                List<String> messageList;
                if (serializer.save(&messageList, &stream, nullptr) != STATUS_SUCCESS)
                    return failed({"serializer.save(&messageList, &stream)", kGetFunction, __LINE__}, "validation", args,
                                  "its answer could not be written");
            } else if (serializer.save(&validationResult.editMessages(), &stream, nullptr) != STATUS_SUCCESS) {
                return failed({"serializer.save(&validationResult.editMessages(), &stream)", kGetFunction, __LINE__},
                              "validation", args, "its messages could not be written");
            }
        } else {
            Tavo::DynamicallyManagedInstance dmi;
            FunctorPtr f;
            if (do_getInstance(args, data, dmi, f) != STATUS_SUCCESS)
                return failed({"do_getInstance(args, data, dmi, f)", kGetFunction, __LINE__}, "get", args,
                              "its value cannot be read");
            if (!f) return failed({"f", kGetFunction, __LINE__}, "get", args, "no memory for the read");
            f->exec();
            if (f->resultIsFailure()) return STATUS_FAILURE;
            Encoder* encoder = Serializer::makeEncoder(serializer.getFormat(), &stream, serializer.getIndentation(),
                                                       serializer.getNewLine());
            // The serializer owns the encoder from here (a null one fails the save).
            if (serializer.save(dmi.getInstance(), encoder, nullptr) != STATUS_SUCCESS)
                return failed({"serializer.save(dmi.getInstance(), &stream)", kGetFunction, __LINE__}, "get", args,
                              "its value could not be written in the format asked");
        }
    }
    Reader reader(&stream);
    if (reader.readText(result) != STATUS_SUCCESS)
        return failed({"reader.readText(result)", kGetFunction, __LINE__}, "get", args,
                      "the written value could not be read back");
    return STATUS_SUCCESS;
}

Status RootObjects::makeFunctorForGetCommand(List<String> const& args, FunctorPtr& f,
                                             Tavo::StaticallyManagedInstance& managedInstance, String& result)
{
    f.reset();
    Object const* item = nullptr;
    FieldInstance data;
    if (args.getCount() >= 1 && args.getCount() <= 3 && args[0] == "root") {
        // "root" [format] [mode]: the whole root.
        data.set(this);
    } else {
        if (getCommandObject(args, item, result) != STATUS_SUCCESS)
            return failedAsAnswered({"getCommandObject(args, item, result)", kMakeGetFunction, __LINE__}, "get", args,
                                    result);
        data.set(item);
        bool isValidationCommand = false;
        String validationCommandValue;
        if (do_toField(args, data, isValidationCommand, validationCommandValue, result) != STATUS_SUCCESS)
            return failedAsAnswered({"do_toField(args, data, isValidationCommand, validationCommandValue, result)",
                                     kMakeGetFunction, __LINE__},
                                    "get", args, result);
        // Validation requests are answered by the console command only.
        if (isValidationCommand && data.getField() != nullptr) return STATUS_FAILURE;
    }
    if (do_getInstance(args, data, managedInstance, f) != STATUS_SUCCESS)
        return failed({"do_getInstance(args, data, managedInstance, f)", kMakeGetFunction, __LINE__}, "get", args,
                      "its value cannot be read");
    return STATUS_SUCCESS;
}

// --- "set" ---

Status RootObjects::processSetCommand(List<String> const& args, String& result)
{
    LockScope scope(lock);
    FunctorPtr f;
    if (makeFunctorForSetCommand(args, f, result) != STATUS_SUCCESS)
        return failedAsAnswered({"makeFunctorForSetCommand(args, f, result)", kSetFunction, __LINE__}, "set", args,
                                result);
    if (!f) return failed({"f", kSetFunction, __LINE__}, "set", args, "no memory for the write");
    f->exec();
    if (!f->resultIsFailure()) return STATUS_SUCCESS;
    // The type or the setter refused the text: the field is as it was, and the answer says so.
    appendLine(result, String::format("value not accepted for %0", args.getCount() == 4 ? args[2] : args[1]));
    return STATUS_FAILURE;
}

Status RootObjects::makeFunctorForSetCommand(List<String> const& args, FunctorPtr& f, String& result)
{
    f.reset();
    int count = args.getCount();
    if (count != 3 && count != 4) {
        appendLine(result, "usage: set <name> [<field>] <value>");
        return STATUS_FAILURE;
    }
    Object* object = getObject(Name(args[1]));
    if (object == nullptr) {
        appendLine(result, String::format("object not found: %0", args[1]));
        return STATUS_FAILURE;
    }
    String const& value = args[count - 1];
    FieldInstance data(object);
    if (count == 3) {
        // An object read from no text keeps every field: nothing would be written.
        if (value.isEmpty()) {
            appendLine(result, String::format("no value given for %0", args[1]));
            return STATUS_FAILURE;
        }
        if (OutsideWrites::checkObjectWrite(*object, value, String("json"), result) != STATUS_SUCCESS)
            return STATUS_FAILURE;
        f.reset(new (std::nothrow) ObjectWrite(data.getInstance(), value));
        return STATUS_SUCCESS;
    }
    Field const* field = data.moveToField(args[2]) ? data.getField() : nullptr;
    if (field == nullptr) {
        appendLine(result, String::format("object field not found: %0", args[2]));
        return STATUS_FAILURE;
    }
    bool noOp = false;
    if (OutsideWrites::checkFieldWrite(data, args[2], value, noOp, result) != STATUS_SUCCESS) return STATUS_FAILURE;
    if (noOp) {
        f.reset(new (std::nothrow) NoWrite());
        return STATUS_SUCCESS;
    }
    Descriptor const* valueType = data.getInstance().getType();
    bool fieldIsLink = field->isLink();
    if (fieldIsLink || (valueType != nullptr && valueType->isLink())) {
        // A link field, or a link reached inside a list or a nested value. The link's own check
        // refuses an object of another class when the write runs.
        LinkBasedDescriptor const* linkType =
            dynamic_cast<LinkBasedDescriptor const*>(fieldIsLink ? field->getType() : valueType);
        if (linkType == nullptr) {
            appendLine(result, String::format("unsupported link field: %0", field->getName()));
            return STATUS_FAILURE;
        }
        void* link = fieldIsLink ? field->getInstance(data.getParent().getData()) : data.getInstance().getData();
        Object const* target = getObject(Name(value));
        // An empty value clears the link; a name that finds nothing is refused, the link kept.
        if (target == nullptr && !value.isEmpty()) {
            appendLine(result, String::format("object not found: %0", value));
            return STATUS_FAILURE;
        }
        f.reset(new (std::nothrow) LinkWrite(linkType, &LinkBasedDescriptor::setLinkTarget, link, target));
        return STATUS_SUCCESS;
    }
    // These types read an empty text as "keep the value": such a set would change nothing and
    // still answer done.
    if (value.isEmpty() && keepsValueOnEmptyText(valueType)) {
        appendLine(result, String::format("no value given for %0", args[2]));
        return STATUS_FAILURE;
    }
    if (field->isArray()) {
        int index = data.getListItemIndex();
        ListBasedDescriptor const* list = dynamic_cast<ListBasedDescriptor const*>(data.getInstanceField().getType());
        if (index < 0 || list == nullptr) {
            appendLine(result, "invalid index");
            return STATUS_FAILURE;
        }
        f.reset(new (std::nothrow) ListItemWrite(list, data.getInstanceField(), index, value));
        return STATUS_SUCCESS;
    }
    f.reset(new (std::nothrow) FieldWrite(field, &Field::set<String>, data.getParent(), value));
    return STATUS_SUCCESS;
}
