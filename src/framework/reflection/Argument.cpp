/*
 * Converts single argument values to and from text, and builds and reads the request and reply
 * texts on top of that. Both directions branch in the same order: object pointers travel as the
 * object's name, links as the full name of the linked descriptor, and everything else through the
 * get or set of its own descriptor with a String on the other side. ArgumentTexts relies on the
 * virtual serialize and unserializeFrom. Replies are split at line feeds, so escapeLine when
 * writing and unescapeLine when reading must change together.
 */
#include "framework/reflection/Argument.h"

#include "framework/descriptors/ObjectPtrDescriptor.h"
#include "framework/reflection/ArgumentSignature.h"
#include "framework/reflection/Descriptor.h"
#include "framework/reflection/Descriptors.h"
#include "framework/reflection/ObjectPtrsManager.h"
#include "framework/reflection/ReferencedItemBaseDescriptor.h"
#include "framework/reflection/TypedArgument.h"
#include "system/Conversions.h"
#include "system/Log.h"

namespace {

char const kOutputText[] = "__output__";

// Both tests must pass before serialize and unserializeFrom may cast the data to ObjectPtr; a
// pointer type of another kind goes on to the later branches.
bool isObjectPointer(Descriptor const* type) {
    return type->isPointer() && type->isADescriptor(DescriptorHelper<ObjectPtr>::getDescriptor());
}

// The link slot's descriptor when the type is a link that can re-point its slot.
ReferencedItemBaseDescriptor const* asLink(Descriptor const* type) {
    if (!type->isLink()) return nullptr;
    // A link of another descriptor class gives null here, and the callers then convert it through
    // its descriptor's get or set.
    return dynamic_cast<ReferencedItemBaseDescriptor const*>(type);
}

}  // namespace

void Argument::serialize(bool, String& text) const {
    // Emptied first, so the early returns below give an empty text and not the caller's old one.
    text.setEmpty();
    void* data = getData();
    Descriptor const* type = getType();
    if (data == nullptr || type == nullptr) return;
    if (isObjectPointer(type)) {
        // A reference on the implementation is held while its name is read.
        Tavo::SharedPtr<ObjectPtr::Interface> held = static_cast<ObjectPtr const*>(data)->ptrInterface;
        // A pointer without a live object leaves the text empty, which unserializeFrom reads back
        // as a released pointer.
        if (held && static_cast<bool>(*held)) text = held->getName().toString();
        return;
    }
    if (ReferencedItemBaseDescriptor const* link = asLink(type)) {
        // Only a linked descriptor has a name to write; the class test must come before the casts.
        // A link to another kind of object gives an empty text.
        Instance target = link->getReferencedItem(data);
        Descriptor const* targetType = target.getType();
        if (target.isNotNull() && targetType != nullptr &&
            targetType->isADescriptor(Descriptor::getClassDescriptor()))
            text = static_cast<Descriptor const*>(static_cast<Object const*>(target.getData()))->name.getFullName();
        return;
    }
    type->get(Instance(data, type), Instance(&text, DescriptorHelper<String>::getDescriptor()));
}

void Argument::unserialize(String const& text) const { (void)unserializeFrom(text, DEFAULT_SEARCH_MASK); }

Status Argument::unserializeFrom(String const& text, I32 searchMask) const {
    void* data = getData();
    Descriptor const* type = getType();
    if (data == nullptr || type == nullptr) return STATUS_FAILURE;
    if (isObjectPointer(type)) {
        ObjectPtr* pointer = static_cast<ObjectPtr*>(data);
        // Empty text is a valid value, the null pointer, so it succeeds without a search.
        if (text.isEmpty()) {
            pointer->ptrInterface.release();
            return STATUS_SUCCESS;
        }
        // A name that designates nothing is refused: the method would run with null.
        ObjectPtr found = ObjectPtrsManager::getPointer(
            Name(text), static_cast<ObjectPtrsManager::Protocol::Type>(searchMask));
        // Assigned even when the search found nothing, so a caller must not count on the former
        // target after a failure.
        Status assigned = pointer->assign(found);
        return found ? assigned : Status(STATUS_FAILURE);
    }
    if (ReferencedItemBaseDescriptor const* link = asLink(type)) {
        Descriptor* found = text.isEmpty() ? nullptr : Descriptors::get(text);
        // Only an item of the link's declared class is linked; a name of nothing, or of an item
        // of another class, is refused (an empty text empties the link).
        Descriptor const* declared = link->getItemDescriptor();
        if (found != nullptr && declared != nullptr && !found->getDescriptor()->isADescriptor(declared))
            found = nullptr;
        // Runs for a refused name too, with null: the link is then emptied, and only the returned
        // status tells this from an empty text.
        link->setInstance(data, static_cast<Object*>(found));
        if (found == nullptr && !text.isEmpty()) return STATUS_FAILURE;
        return STATUS_SUCCESS;
    }
    return type->set(Instance(data, type), Instance(&text, DescriptorHelper<String>::getDescriptor()));
}

void ArgumentPointer::serialize(bool request, String& text) const {
    // The method has yet to produce an output's value, so a request carries the fixed marker
    // instead of the current content.
    if (request) {
        text = kOutputText;
        return;
    }
    Argument::serialize(false, text);
}

Argument* ArgumentSignature::createArgument(String const& text) const {
    Argument* made = createInstance();
    if (made != nullptr) made->unserialize(text);
    return made;
}

Status ArgumentSignature::createArgument(String const& text, I32 searchMask, Argument*& out) const {
    out = createInstance();
    if (out == nullptr) return STATUS_FAILURE;
    if (out->unserializeFrom(text, searchMask) == STATUS_FAILURE) {
        delete out;
        out = nullptr;
        return STATUS_FAILURE;
    }
    return STATUS_SUCCESS;
}

// --- ArgumentTexts ---

void ArgumentTexts::writeRequest(List<Argument const*> const& arguments, List<String>& texts) {
    for (Argument const* argument : arguments) {
        String text;
        // A null argument still adds an empty text, so text positions match argument positions.
        if (argument != nullptr) argument->serialize(true, text);
        texts.pushBackItem(text);
    }
}

void ArgumentTexts::writeReply(Status status, List<Argument const*> const& arguments, String& reply) {
    valueToString(int(status), reply);
    reply += '\n';
    int position = 0;
    for (Argument const* argument : arguments) {
        // Inputs and null arguments write no line but still advance the position. With status 0,
        // an input at 0 and an output at 1 holding "a", the reply is the line "0" and then the
        // line "1>a".
        if (argument != nullptr && !argument->isValue()) {
            String text;
            argument->serialize(false, text);
            reply += String::format("%0>%1\n", position, escapeLine(text));
        }
        ++position;
    }
}

Status ArgumentTexts::readReply(String const& reply, List<Argument const*> const& arguments, Status& status,
                                I32 searchMask) {
    List<String> lines;
    reply.splitString('\n', lines);
    // A reply ends with a line feed: the part after it is empty.
    if (!lines.isEmpty() && lines[lines.getCount() - 1].isEmpty()) lines.removeItemAt(lines.getCount() - 1);
    int code = 0;
    // The number is formatted back and compared, so just one spelling is accepted: "007" converts
    // to 7, which prints as "7" and is refused.
    if (lines.isEmpty() || stringToValue(lines[0], code) == 0 || lines[0] != String::format("%0", code))
        return Log::report(STATUS_FAILURE, String::format("method reply: no status line in \"%0\"", reply));
    // Set before the output lines are read, so the caller has the call's status even if a later
    // line fails.
    status = code;
    // Lines may come in any order. For a repeated position the last line wins, and an output
    // without a line keeps its value.
    for (int i = 1; i < lines.getCount(); ++i) {
        String const& line = lines[i];
        // The first '>' separates, so a value may contain more of them: "2>a>b" is position 2 with
        // text "a>b".
        int separator = line.findIndexOfFirst('>');
        int position = -1;
        String index = separator > 0 ? line.left(separator) : String();
        // The range test must stay ahead of the indexing below, because the position comes from
        // the reply text.
        if (separator <= 0 || stringToValue(index, position) == 0 || index != String::format("%0", position) ||
            position < 0 || position >= arguments.getCount())
            return Log::report(STATUS_FAILURE, String::format("method reply: bad output line \"%0\"", line));
        Argument const* argument = arguments[position];
        if (argument == nullptr || argument->isValue())
            return Log::report(STATUS_FAILURE,
                               String::format("method reply: argument %0 is not an output", position));
        String text;
        if (unescapeLine(line.mid(separator + 1), text) == STATUS_FAILURE)
            return Log::report(STATUS_FAILURE, String::format("method reply: bad escape in \"%0\"", line));
        if (argument->unserializeFrom(text, searchMask) == STATUS_FAILURE)
            return Log::report(STATUS_FAILURE,
                               String::format("method reply: output %0 does not convert: \"%1\"", position, text));
    }
    return STATUS_SUCCESS;
}

String ArgumentTexts::escapeLine(String const& text) {
    String out;
    for (char c : text) {
        // The backslash itself has to be doubled. Otherwise a value holding a backslash and the
        // letter n would come back as a line feed.
        if (c == '\\')
            out += "\\\\";
        else if (c == '\n')
            out += "\\n";
        else if (c == '\r')
            out += "\\r";
        else
            out += c;
    }
    return out;
}

Status ArgumentTexts::unescapeLine(String const& text, String& out) {
    out.setEmpty();
    int count = text.getCount();
    for (int i = 0; i < count; ++i) {
        char c = text[i];
        if (c != '\\') {
            out += c;
            continue;
        }
        if (i + 1 >= count) return STATUS_FAILURE;
        // Advancing here consumes both characters of the pair, so the second half of a doubled
        // backslash cannot start another escape.
        char next = text[++i];
        if (next == '\\')
            out += '\\';
        else if (next == 'n')
            out += '\n';
        else if (next == 'r')
            out += '\r';
        else
            return STATUS_FAILURE;
    }
    return STATUS_SUCCESS;
}
