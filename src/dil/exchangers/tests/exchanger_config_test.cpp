// The configuration base: defaults, the reflected methods by name, the field-changed callback,
// copies and text, files to transfer, and loading a configuration from a text object file.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <unistd.h>

#include "dil/datapoints/ExtraData.h"
#include "dil/exchangers/ExchangerTemplates.h"
#include "framework/formats/InstanceText.h"
#include "dil/exchangers/RemoteCopy.h"
#include "dil/exchangers/SyncExchangerConfig.h"
#include "framework/descriptors/CollectionDescriptors.h"
#include "framework/descriptors/DescriptorHelper.h"
#include "framework/formats/FormatRegistry.h"
#include "framework/reflection/ClassDescriptor.h"
#include "framework/reflection/Field.h"
#include "framework/reflection/MethodCaller.h"
#include "framework/reflection/Objects.h"
#include "framework/reflection/TypedArgument.h"

using Tavo::SyncExchangerConfig;

namespace {

// The comma expression runs the registration as part of static initialisation, before any TEST
// body, so the object formats are in place when configurations are read from text.
bool const gFormats = (TavoRegisterObjectFormats(), true);
// Shared by the whole program because countChange is a plain function without an object of its
// own. A test that reads it sets it to zero first.
int gChanged = 0;
Status countChange() {
    ++gChanged;
    return STATUS_SUCCESS;
}

// A driver-like configuration: its own help, two validation errors, one property-tree field.
class BoardConfig : public SyncExchangerConfig {
public:
    Descriptor const* getDescriptor() const override { return getClassDescriptor(); }
    static Descriptor const* getClassDescriptor() {
        static ClassDescriptorCache cache;
        // Naming the base descriptor is what lets a BoardConfig be called by inherited method
        // names such as "getHelpPath", although only "gain" is added here.
        return cache.get<BoardConfig>("Test::BoardConfig", &SyncExchangerConfig::getClassDescriptor,
                                      [](GenericDescriptor<BoardConfig>& d) {
                                          // Writing the field by reflection runs
                                          // propertyModifierChanged, which passes the change on to
                                          // the delegate stored in that configuration, if one has
                                          // been set. A direct assignment to the member reports
                                          // nothing.
                                          d.addField("gain", &BoardConfig::gain)
                                              .setChangedCallback(&SyncExchangerConfig::propertyModifierChanged);
                                      });
    }
    Status getHelpPath(String* helpPath) override {
        *helpPath = "board.html";
        return STATUS_SUCCESS;
    }
    // Appends to the list without clearing it and fails. getErrorList still answers success for
    // this class, because the errors themselves carry the bad news.
    Status validate(List<String>* errors) const override {
        errors->pushBackItem(String("no board"));
        errors->pushBackItem(String("no clock"));
        return STATUS_FAILURE;
    }
    int gain = 0;
};

class NotAConfig : public Object {
public:
    Descriptor const* getDescriptor() const override { return getClassDescriptor(); }
    static Descriptor const* getClassDescriptor() {
        static ClassDescriptorCache cache;
        return cache.get<NotAConfig>("Test::NotAConfig", &Object::getClassDescriptor, [](GenericDescriptor<NotAConfig>& d) {
            // Binds a method of SyncExchangerConfig to an unrelated class, so a call by name meets
            // an object of the wrong type. The expected outcome is a failure with the argument
            // left as it was.
            d.addMethod("getErrorList", MethodBuilder::create(&SyncExchangerConfig::getErrorList));
        });
    }
};

TEST(SyncExchangerConfigTest, DefaultsAndDescriptor) {
    SyncExchangerConfig config;
    EXPECT_FALSE(config.syncExchangerMonitoring);
    EXPECT_TRUE(config.configFile.isEmpty());
    EXPECT_FALSE(config.isDynamicPropertyTreeChanger());
    EXPECT_TRUE(config.getDesiredExecutionMode() == Tavo::ExecutionMode());
    Descriptor const* d = SyncExchangerConfig::getClassDescriptor();
    // The class name may be reported with or without its namespace; both spellings are accepted.
    EXPECT_TRUE(d->getClassName() == "Tavo::SyncExchangerConfig" || d->getClassName() == "SyncExchangerConfig");
    EXPECT_EQ(d->getSuperclass(), Object::getClassDescriptor());
    for (char const* f : {"isValid", "syncExchangerMonitoring"}) {
        ASSERT_NE(d->getField(String(f)), nullptr) << f;
        EXPECT_TRUE(d->getField(String(f))->transient) << f;
    }
    // Starts as true, so reading false shows that the field's get really wrote the variable.
    bool valid = true;
    ASSERT_EQ(d->getField(String("isValid"))->get(Instance(&config, d), valid), STATUS_SUCCESS);
    EXPECT_FALSE(valid);
}

TEST(SyncExchangerConfigTest, ReflectedMethodsReachTheMostDerivedClass) {
    SyncExchangerConfig base;
    BoardConfig board;
    String help;
    EXPECT_EQ(base.call("getHelpPath", &help), STATUS_SUCCESS);
    EXPECT_TRUE(help == "no_help");
    EXPECT_EQ(board.call("getHelpPath", &help), STATUS_SUCCESS);
    EXPECT_TRUE(help == "board.html");

    List<String> errors;
    // The earlier entry shows that getErrorList appends. The base class has no errors and leaves
    // the count at 1, then the board adds its two and makes it 3, with "no clock" last at index 2.
    errors.pushBackItem(String("earlier"));
    EXPECT_EQ(base.call("getErrorList", &errors), STATUS_SUCCESS);
    EXPECT_EQ(errors.getCount(), 1);
    EXPECT_EQ(board.call("getErrorList", &errors), STATUS_SUCCESS) << "validate's failure travels in the list";
    ASSERT_EQ(errors.getCount(), 3);
    EXPECT_TRUE(errors[2] == "no clock");

    // Called directly rather than by name, a null output pointer is answered with a failure.
    EXPECT_EQ(base.getHelpPath(nullptr), STATUS_FAILURE);
    EXPECT_EQ(base.getErrorList(nullptr), STATUS_FAILURE);

    NotAConfig other;
    List<String> untouched;
    EXPECT_EQ(other.call("getErrorList", &untouched), STATUS_FAILURE);
    EXPECT_EQ(untouched.getCount(), 0);
}

TEST(SyncExchangerConfigTest, PropertyTreeFieldsReportChanges) {
    BoardConfig board;
    // A plain SyncExchangerConfig answers false here; BoardConfig, which has a field with a
    // changed callback, answers true.
    EXPECT_TRUE(board.isDynamicPropertyTreeChanger());
    gChanged = 0;
    // Without a delegate the property write itself must still succeed; the change is simply not
    // reported.
    ASSERT_EQ(board.setProperty(String("gain"), String("3")), STATUS_SUCCESS);
    EXPECT_EQ(gChanged, 0) << "no callback set yet";
    board.setPropertyTreeFieldChangedCallback(Delegate<Status()>(&countChange));
    ASSERT_EQ(board.setProperty(String("gain"), String("4")), STATUS_SUCCESS);
    EXPECT_EQ(gChanged, 1);
    Field const* gain = BoardConfig::getClassDescriptor()->getField(String("gain"));
    NotAConfig other;
    // The callback is called by hand with two instances it has to ignore: an object that is not a
    // configuration, and a null object whose descriptor looks right. The count therefore stays at
    // 1.
    SyncExchangerConfig::propertyModifierChanged(Instance(&other, other.getDescriptor()), *gain);
    SyncExchangerConfig::propertyModifierChanged(Instance(nullptr, board.getDescriptor()), *gain);
    EXPECT_EQ(gChanged, 1);
}

TEST(SyncExchangerConfigTest, SetFromTextAndFromAnotherConfiguration) {
    Descriptor const* d = SyncExchangerConfig::getClassDescriptor();
    SyncExchangerConfig target, source;
    String empty;
    // Setting from an empty text succeeds and changes nothing, so the flag keeps its default.
    EXPECT_EQ(d->set(Instance(&target, d), Instance(&empty, DescriptorHelper<String>::getDescriptor())), STATUS_SUCCESS);
    EXPECT_FALSE(target.syncExchangerMonitoring);
    source.syncExchangerMonitoring = true;
    // The flag is written as text here and read back from the target by field further down. Both
    // fields are marked transient, yet copying one configuration to another carries them over.
    ASSERT_EQ(source.setProperty(String("isValid"), String("true")), STATUS_SUCCESS);
    ASSERT_EQ(d->set(Instance(&target, d), Instance(&source, d)), STATUS_SUCCESS);
    EXPECT_TRUE(target.syncExchangerMonitoring);
    bool valid = false;
    d->getField(String("isValid"))->get(Instance(&target, d), valid);
    EXPECT_TRUE(valid);
}

TEST(SyncExchangerConfigTest, FilesToTransferDefaults) {
    SyncExchangerFileToTransfer file;
    EXPECT_TRUE(file.mFilePath.isEmpty());
    EXPECT_EQ(file.mStep.data, SyncExchangerFileToTransferStep::PRELOAD);
    Descriptor const* d = SyncExchangerFileToTransfer::getClassDescriptor();
    ASSERT_NE(d->getField(String("mFilePath")), nullptr);
    ASSERT_NE(d->getField(String("mStep")), nullptr);
    // Types are compared by address, so the field has to refer to the very descriptor that
    // getClassDescriptor returns, not to an equal one.
    EXPECT_EQ(d->getField(String("mStep"))->getType(), SyncExchangerFileToTransferStep::getClassDescriptor());
}

std::string writeFile(char const* name, char const* content) {
    // The process number keeps test programs that run at the same time from overwriting each
    // other's files.
    std::string path = std::string("/tmp/") + name + "_" + std::to_string(getpid()) + ".tavo";
    // The stream is a temporary, destroyed at the end of this statement. That flushes and closes
    // the file before the path is handed to a loader.
    std::ofstream(path) << content;
    return path;
}

TEST(SyncExchangerConfigTest, LoadingFromATextFile) {
    std::string good = writeFile("exch_cfg_good", "TAVO-1.0 Object\nTavo::SyncExchangerConfig {\n  name=cfg\n}\n");
    // The header and class are right, but the body ends in stray braces and is never closed, so
    // the parser has to give up halfway.
    std::string bad = writeFile("exch_cfg_bad", "TAVO-1.0 Object\nTavo::SyncExchangerConfig {\n  name=cfg\n  {{{\n");
    // Well-formed text of a class that is not a configuration: it can be read, but the loader must
    // not return it as one.
    std::string other = writeFile("exch_cfg_other", "TAVO-1.0 Object\nTest::NotAConfig {\n  name=n\n}\n");
    // Makes the class known by name before loading. The null expected for its file then comes from
    // the wrong type and not from an unknown class.
    NotAConfig::getClassDescriptor();
    SyncExchangerConfig* loaded = Tavo::loadExchangerConfigFromFile(Path(good.c_str()));
    ASSERT_NE(loaded, nullptr);
    // The caller owns the loaded configuration and gives it back through the class descriptor.
    SyncExchangerConfig::getClassDescriptor()->deleteInstance(loaded);
    EXPECT_EQ(Tavo::loadExchangerConfigFromFile(Path(bad.c_str())), nullptr);
    EXPECT_EQ(Tavo::loadExchangerConfigFromFile(Path(other.c_str())), nullptr);
    EXPECT_EQ(Tavo::loadExchangerConfigFromFile(Path("/tmp/exch_cfg_missing_file.tavo")), nullptr);
    for (auto const& p : {good, bad, other}) std::remove(p.c_str());
}

}  // namespace

// Remote copies through a stand-in REMOTE search: "remote/config" copies as a configuration,
// "remote/other" as another class, "remote/broken" fails to fetch; nothing else is found.
namespace remote_copy {

// Plays the remote object. The kind decides what the copy request gives: 0 a new configuration, 1
// a new NotAConfig, 2 a failure.
class CopyingPointer : public ObjectPtr::Interface {
public:
    explicit CopyingPointer(int kind) : mKind(kind) {}
    Status getCopyFromRemote(ObjectPtr* out) override {
        if (mKind == 2) return STATUS_FAILURE;
        // The two classes are siblings, so the conditional expression needs one branch cast to
        // Object before the other can convert to the same type.
        Object* made = mKind == 0 ? static_cast<Object*>(new SyncExchangerConfig()) : new NotAConfig();
        *out = ObjectPtr(static_cast<Object const*>(made));
        return STATUS_SUCCESS;
    }
    int mKind;
};

// Returning false means that nothing has this name. "remote/broken" is found and returns true, and
// fails only later when its copy is requested, so the two failure paths can be tested apart.
bool search(Name const& name, ObjectPtr& out) {
    String path = name.getObjectPath();
    int kind = path == "remote/config" ? 0 : path == "remote/other" ? 1 : path == "remote/broken" ? 2 : -1;
    if (kind < 0) return false;
    out = ObjectPtr(new CopyingPointer(kind));
    return true;
}

TEST(SyncExchangerConfigTest, RemoteCopiesAttachUnderTheParent) {
    // The callback is registered for the whole program, which is why the test removes it at its
    // end; otherwise later REMOTE searches would still reach it.
    ObjectPtrsManager::registerSearchCallback(ObjectPtrsManager::SearchCallback(&search),
                                              ObjectPtrsManager::Protocol::REMOTE);
    Objects root(String("remote_copy_root"));
    // Only a recognisable non-null address, compared but never dereferenced. It shows that a
    // failed call leaves the caller's pointer alone.
    SyncExchangerConfig* result = reinterpret_cast<SyncExchangerConfig*>(&root);
    EXPECT_EQ(Tavo::getCopyFromRemoteAs(Name(String("remote/missing")), &root, String("a"), result), STATUS_FAILURE);
    EXPECT_EQ(Tavo::getCopyFromRemoteAs(Name(String("remote/broken")), &root, String("a"), result), STATUS_FAILURE);
    EXPECT_EQ(result, reinterpret_cast<SyncExchangerConfig*>(&root)) << "untouched on failure";

    ASSERT_EQ(Tavo::getCopyFromRemoteAs(Name(String("remote/config")), &root, String("copy1"), result), STATUS_SUCCESS);
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(result->getParent(), &root);
    // Looks the copy up by the name it now has, without assuming that the requested "copy1" was
    // kept unchanged.
    EXPECT_EQ(root.getObject(result->getName()), result);

    SyncExchangerConfig* other = nullptr;
    // A copy of another class still counts as success, and only the typed result is null. Callers
    // have to check the pointer as well as the status.
    ASSERT_EQ(Tavo::getCopyFromRemoteAs(Name(String("remote/other")), &root, String("copy2"), other), STATUS_SUCCESS);
    EXPECT_EQ(other, nullptr);
    // The copies belong to the parent's tree, which the test empties.
    root.deleteAllObjects();
    ObjectPtrsManager::removeSearchCallback(ObjectPtrsManager::Protocol::REMOTE);
}

}  // namespace remote_copy

namespace decoding {

TEST(ExchangerTemplatesTest, StringToInstanceKeepsOnlyAValueOfTheType) {
    using Tavo::DataPoint::ExtraData;
    using Tavo::DataPoint::TaggedData;
    TaggedData tagged(String("MasterPtCtxData"), String("ctx"));
    String text;
    ASSERT_EQ(instanceToString(Instance(&tagged, tagged.getDescriptor()), text), STATUS_SUCCESS);
    Tavo::SharedPtr<ExtraData> out;
    Tavo::stringToInstance(text, out);
    ASSERT_TRUE(out.get() != nullptr);
    // Tagged data leaves as its base class, so the base comes back.
    EXPECT_TRUE(out->getDescriptor()->isADescriptor(ExtraData::getClassDescriptor()));

    // The pointer still holds the object decoded above, so null here shows that the old value was
    // dropped.
    Tavo::stringToInstance(String(), out);
    EXPECT_TRUE(out.get() == nullptr) << "an empty text empties the pointer";

    Objects other(String("not_extra_data"));
    String otherText;
    ASSERT_EQ(instanceToString(Instance(&other, other.getDescriptor()), otherText), STATUS_SUCCESS);
    // Filled again because the empty text cleared it. Null after the next call then proves that a
    // valid text of an unrelated class also empties the pointer.
    out = Tavo::SharedPtr<ExtraData>(new TaggedData(String("t"), String("d")));
    Tavo::stringToInstance(otherText, out);
    EXPECT_TRUE(out.get() == nullptr);
    // This text breaks off after the version header, and the result for unreadable input is an
    // empty pointer.
    Tavo::stringToInstance(String("[{\"version\":2},{"), out);
    EXPECT_TRUE(out.get() == nullptr);
}

}  // namespace decoding
