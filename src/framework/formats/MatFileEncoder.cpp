#include "framework/formats/MatFileEncoder.h"

#include <matio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>

#include <cerrno>
#include <cstdlib>
#include <new>

#include "framework/descriptors/DescriptorHelper.h"
#include "framework/reflection/Descriptor.h"
#include "system/Conversions.h"
#include "system/File.h"
#include "system/Log.h"
#include "system/Name.h"
#include "system/Posix.h"

namespace {

char const kTypeClass[] = "type__class";

// The text as a whole decimal integer that a double would round; false otherwise.
bool parseWideInteger(String const& text, bool& isSigned, long long& s, unsigned long long& u) {
    String t(text);
    t.strip();
    if (t.isEmpty()) return false;
    char const* begin = t.get();
    char* end = nullptr;
    errno = 0;
    if (begin[0] == '-') {
        s = std::strtoll(begin, &end, 10);
        isSigned = true;
    } else {
        u = std::strtoull(begin, &end, 10);
        isSigned = false;
    }
    if (errno != 0 || end == begin || *end != '\0') return false;
    if (isSigned) {
        double d = static_cast<double>(s);
        return !(d >= -9.2e18 && static_cast<long long>(d) == s);
    }
    double d = static_cast<double>(u);
    return !(d < 1.8e19 && static_cast<unsigned long long>(d) == u);
}

// The number a numeric value's text stands for (booleans as 1 and 0); false when it is none.
bool numberOf(String const& text, double& value) {
    if (text == "true" || text == "false") {
        value = text == "true" ? 1.0 : 0.0;
        return true;
    }
    return stringToValue(text, value) != 0;
}

// One element that is not already an "item" wrapper (links, in-place objects).
bool isPlainSingleItem(List<List<Matio::Variable*>> const& items) {
    if (items.getCount() != 1) return false;
    List<Matio::Variable*> const& fields = items[0];
    return !(fields.getCount() == 1 && fields[0] != nullptr && fields[0]->getName() == "item");
}

}  // namespace

// --- collectors ---

Matio::Variable* MatFileEncoder::F64ListItems::createVariable(Matio::File* file, String const& name) {
    return file ? file->createCellVariable(name, mData) : nullptr;
}

Matio::Variable* MatFileEncoder::StringListItems::createVariable(Matio::File* file, String const& name) {
    return file ? file->createCellVariable(name, mData) : nullptr;
}

MatFileEncoder::Variable::Variable(String const& variableName, bool top)
    : name(variableName), isTopObject(top), itemsList(nullptr) {}

MatFileEncoder::Variable::~Variable() {
    for (int i = 0; i < fields.getCount(); ++i) delete fields[i];
    for (int i = 0; i < items.getCount(); ++i)
        for (int k = 0; k < items[i].getCount(); ++k) delete items[i][k];
    delete itemsList;
}

void MatFileEncoder::Variable::setListItemsType(ListItem::Type itemType) {
    if (itemsList != nullptr) return;
    if (itemType == ListItem::Double) itemsList = new (std::nothrow) F64ListItems();
    else if (itemType == ListItem::String) itemsList = new (std::nothrow) StringListItems();
}

// --- encoder ---

namespace {

// The temporary file of one save: its own name, so that saves of the same file, in this process
// or another, never write into each other's temporary.
Path temporaryFor(Path const& path) {
    static std::atomic<unsigned> saves{0};
    return Path(String::format("%0.%1.%2.tmp", path, static_cast<int>(getpid()),
                               static_cast<int>(saves.fetch_add(1, std::memory_order_relaxed))));
}

}  // namespace

MatFileEncoder::MatFileEncoder(Path const& path, Serializer::Indentation::Type indent, Serializer::NewLine::Type nl)
    : Encoder(path, indent, nl),
      matFile(nullptr),
      currentVariable(nullptr),
      mTarget(path),
      mTemporary(temporaryFor(path)),
      mFailed(false),
      mFinished(false) {
    matFile = new (std::nothrow) Matio::File();
    if (matFile != nullptr && matFile->open(mTemporary, Matio::FileModes::WRITE) != STATUS_SUCCESS) {
        delete matFile;
        matFile = nullptr;
    }
    if (matFile == nullptr) mFailed = true;
}

MatFileEncoder::~MatFileEncoder() {
    while (currentVariable != nullptr) popVariable();
    delete matFile;
    matFile = nullptr;
    // A save that never finished leaves no partial file behind.
    if (!mFinished && FileSystem::fileExists(mTemporary)) FileSystem::deleteFile(mTemporary);
}

Encoder* MatFileEncoder::make(Path const& path, Serializer::Indentation::Type indentation,
                              Serializer::NewLine::Type newLine) {
    return new (std::nothrow) MatFileEncoder(path, indentation, newLine);
}

Status MatFileEncoder::finish() {
    if (mFinished) return mFailed ? STATUS_FAILURE : STATUS_SUCCESS;
    mFinished = true;
    while (currentVariable != nullptr) popVariable();
    if (matFile != nullptr) {
        // The last buffered bytes reach the file only here: a full disk shows up now.
        if (matFile->close() != STATUS_SUCCESS) mFailed = true;
        delete matFile;
        matFile = nullptr;
    }
    // Renamed over the target only once its bytes are on the disk (a sync the disk refuses fails
    // the save), with the replaced file's mode.
    if (!mFailed && FileSystem::replaceFile(mTemporary, mTarget) != STATUS_SUCCESS) mFailed = true;
    if (mFailed && FileSystem::fileExists(mTemporary)) FileSystem::deleteFile(mTemporary);
    return mFailed ? STATUS_FAILURE : STATUS_SUCCESS;
}

void MatFileEncoder::pushVariable(Variable* variable) {
    if (currentVariable != nullptr) variables.pushBackItem(currentVariable);
    currentVariable = variable;
}

void MatFileEncoder::popVariable() {
    delete currentVariable;
    currentVariable = nullptr;
    int n = variables.getCount();
    if (n > 0) {
        currentVariable = variables[n - 1];
        variables.removeItemAt(n - 1);
    }
}

MatFileEncoder::Variable* MatFileEncoder::getCurrentOwner() const {
    int n = variables.getCount();
    return n > 0 ? variables[n - 1] : nullptr;
}

void MatFileEncoder::appendField(Matio::Variable* made) {
    if (made == nullptr || currentVariable == nullptr) {
        if (made == nullptr) mFailed = true;
        delete made;
        return;
    }
    if (currentVariable->fields.pushBackItem(made) == nullptr) {
        delete made;
        mFailed = true;
    }
}

void MatFileEncoder::saveTop(Matio::Variable* made) {
    if (made == nullptr) {
        mFailed = true;
        return;
    }
    if (made->save() != STATUS_SUCCESS) mFailed = true;
    delete made;
}

void MatFileEncoder::writeObjectHeader(String const& name, Descriptor const*, bool, bool) {
    if (matFile == nullptr) return;
    bool top = currentVariable == nullptr;
    Variable* variable = new (std::nothrow) Variable(name, top);
    if (variable == nullptr) {
        mFailed = true;
        return;
    }
    pushVariable(variable);
    if (top) appendField(matFile->createVariable(String(kTypeClass), name));
}

Matio::Variable* MatFileEncoder::makeNumber(String const& name, String const& text, Descriptor const* descriptor) {
    bool isSigned = false;
    long long s = 0;
    unsigned long long u = 0;
    // A 64-bit integer keeps every digit (a double holds 53 bits).
    if (descriptor->getTypeSize() == 8 && parseWideInteger(text, isSigned, s, u)) {
        if (isSigned) return matFile->createVariable(name, &s, MAT_C_INT64, MAT_T_INT64, 1, 1, 0);
        return matFile->createVariable(name, &u, MAT_C_UINT64, MAT_T_UINT64, 1, 1, 0);
    }
    double value = 0;
    if (!numberOf(text, value)) return matFile->createVariable(name, text);  // kept, as text
    return matFile->createVariable(name, value);
}

void MatFileEncoder::writeFieldValue(String const& name, String const& value, Descriptor const* descriptor,
                                     bool isListItem) {
    if (matFile == nullptr || descriptor == nullptr) return;
    Descriptor const* stringType = DescriptorHelper<String>::getDescriptor();
    if (descriptor->isLink()) {
        if (!isListItem) {
            writeFieldValue(name, value, stringType, false);
            return;
        }
        writeObjectHeader(String(), nullptr, false, true);
        writeFieldValue(name, value, stringType, false);
        writeObjectFooter(String(), nullptr, false, true);
        return;
    }
    if (currentVariable == nullptr) return;
    if (descriptor->isNumeric()) {
        if (isListItem) {
            // A list of numbers is written as doubles: a 64-bit integer a double would round fails
            // the save instead of coming back as another number.
            bool isSigned = false;
            long long s = 0;
            unsigned long long u = 0;
            if (descriptor->getTypeSize() == 8 && parseWideInteger(value, isSigned, s, u)) {
                Log::error("MAT file %0: list %1 holds %2, which its list of doubles cannot keep exactly", mTarget,
                           currentVariable->name, value);
                mFailed = true;
                return;
            }
            double number = 0;
            numberOf(value, number);
            currentVariable->setListItemsType(ListItem::Double);
            if (currentVariable->itemsList) currentVariable->itemsList->pushBackItem(number);
        } else {
            appendField(makeNumber(name, value, descriptor));
        }
        return;
    }
    if (currentVariable->isTopObject && name == "name") currentVariable->name = Name(value).getShortName();
    if (isListItem) {
        currentVariable->setListItemsType(ListItem::String);
        if (currentVariable->itemsList) currentVariable->itemsList->pushBackItem(value);
    } else {
        appendField(matFile->createVariable(name, value));
    }
}

Matio::Variable* MatFileEncoder::makeList(String const& name) {
    if (currentVariable->itemsList != nullptr) return currentVariable->itemsList->createVariable(matFile, name);
    if (!isPlainSingleItem(currentVariable->items)) return matFile->createVariable(name, currentVariable->items);
    // A 1x1 structure array is a plain structure to every reader: the one element goes into an
    // "item" wrapper so that it reads back as a list item.
    Matio::Variable* made = nullptr;
    List<Matio::Variable*> wrapper;
    Matio::Variable* element = matFile->createVariable(String("item"), currentVariable->items[0]);
    if (element != nullptr && wrapper.pushBackItem(element) != nullptr) made = matFile->createVariable(name, wrapper);
    delete element;  // frees the element only when no wrapper took it
    return made;
}

void MatFileEncoder::writeObjectFooter(String const&, Descriptor const*, bool isList, bool isListItem) {
    if (matFile == nullptr || currentVariable == nullptr) return;
    if (isListItem && isList) {
        // A list inside a list: its element holds the inner list as its one field "item". The
        // inner items reach the file, and every element has the same field (a structure array
        // takes its field names from its first element).
        Matio::Variable* inner = makeList(String("item"));
        if (inner == nullptr || currentVariable->fields.pushBackItem(inner) == nullptr) {
            delete inner;
            mFailed = true;
        }
    }
    if (isListItem) {
        Variable* owner = getCurrentOwner();
        if (owner != nullptr && owner->items.pushBackItem(currentVariable->fields) != nullptr)
            currentVariable->fields.setEmpty();  // the wrappers now belong to the owner's entry
        else
            mFailed = true;
        popVariable();
        return;
    }
    Matio::Variable* made = isList ? makeList(currentVariable->name)
                                   : matFile->createVariable(currentVariable->name, currentVariable->fields);
    popVariable();
    if (currentVariable != nullptr) appendField(made);
    else saveTop(made);
}

void MatFileEncoder::writeLinkedObjectHeader(String const& name, Descriptor const* descriptor, bool isListItem) {
    if (descriptor == nullptr || matFile == nullptr) return;
    if (currentVariable == nullptr && !isListItem) {
        // A top-level structure records its class as its first field already.
        writeObjectHeader(descriptor->getClassExportName(), descriptor, false, false);
        return;
    }
    if (isListItem) writeObjectHeader(String(), descriptor, false, true);
    writeObjectHeader(name, descriptor, false, false);
    writeFieldValue(String(kTypeClass), descriptor->getClassExportName(), Descriptor::getClassDescriptor(), false);
}

void MatFileEncoder::writeLinkedObjectFooter(String const& name, Descriptor const* descriptor, bool isListItem) {
    if (descriptor == nullptr) return;
    writeObjectFooter(name, descriptor, false, false);
    if (isListItem) writeObjectFooter(String(), descriptor, false, true);
}
