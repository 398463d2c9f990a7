/*
 * Decides whether a write may touch a structural field by comparing the text given with what the
 * field holds now. checkFieldWrite judges the one field a walk reached; checkObjectWrite first
 * scans the document with a translator that only collects names and texts, then compares those
 * that belong to structural fields. Both rest on holdsValue, so the same text counts as unchanged
 * on either route. A refusal is appended to the caller's result.
 */
#include "framework/reflection/OutsideWrites.h"

#include <cstdlib>

#include "framework/formats/Decoder.h"
#include "framework/reflection/Descriptor.h"
#include "framework/reflection/FieldPath.h"
#include "framework/reflection/Object.h"
#include "framework/reflection/Objects.h"
#include "framework/reflection/ReferencedItemBaseDescriptor.h"
#include "system/StringStream.h"

namespace OutsideWrites {

namespace {

// Ends the climb through the superclasses even if the chain loops. The type itself takes the first
// of the 64 steps, so at most 63 superclasses are compared.
constexpr int kMaxChain = 64;

bool namesClassOf(Descriptor const* type, String const& name)
{
    for (int depth = 0; type != nullptr && depth < kMaxChain; ++depth, type = type->getSuperclass())
        if (type->getClassName() == name) return true;
    return false;
}

bool isNameField(Field const& field)
{
    // The parent test matters: a field called "name" that another class declares is an ordinary
    // field, not the object's registered name.
    return field.getParent() == Object::getClassDescriptor() && field.getName() == "name";
}

// Collects the named simple values of the document's top-level object: the level inside the
// first structure named after the target's class (or one of its superclasses).
class TopLevelValues : public DecoderTranslator {
public:
    TopLevelValues(Descriptor const* type, List<String>& names, List<String>& values)
        : mType(type), mNames(names), mValues(values)
    {
    }
    void* getBeginContextUserData() override { return nullptr; }
    Status onStructureBegin(DecoderContext& context, String const& name) override
    {
        // After the first match mFound stays set, so a later structure of the same class, such as
        // a nested object, is parsed but not collected. Structures that do not match are still
        // entered, since the match may lie inside them.
        bool enters = !mFound && namesClassOf(mType, name);
        if (enters) mFound = true;
        if (context.decoder->beginNested() != STATUS_SUCCESS) return STATUS_FAILURE;
        // The nested level's data says whether it is the object's own.
        DecoderContext nested(context, enters ? this : nullptr);
        bool finished = false;
        Status status = context.decoder->continueParse(nested, finished);
        context.decoder->endNested();
        return status == STATUS_SUCCESS && finished ? Status(STATUS_FAILURE) : status;
    }
    Status onStructureEnd(DecoderContext&) override { return STATUS_SUCCESS; }
    Status onValue(DecoderContext& context, String const& name, String const& value) override
    {
        // The context carries this object only inside the level onStructureBegin matched; at other
        // levels the value is dropped without failing the parse.
        if (context.dataContext == this) {
            mNames.pushBackItem(name);
            mValues.pushBackItem(value);
        }
        return STATUS_SUCCESS;
    }
    Status onValue(DecoderContext& context, String const& name, double value) override
    {
        if (context.dataContext == this) {
            mNames.pushBackItem(name);
            // The printed form may differ from the field's own text, which is why holdsValue also
            // compares numeric fields as numbers.
            mValues.pushBackItem(String::format("%0", value));
        }
        return STATUS_SUCCESS;
    }
    Status onValue(DecoderContext&, String const&) override { return STATUS_SUCCESS; }
    Status onValue(DecoderContext&, double) override { return STATUS_SUCCESS; }
    void onCompleted() override {}

private:
    Descriptor const* mType;
    List<String>& mNames;
    List<String>& mValues;
    bool mFound = false;
};

// The object a link field holds, or null.
Object const* linkTarget(Field const& field, void* owner)
{
    auto const* holder = dynamic_cast<ReferencedItemBaseDescriptor const*>(field.getType());
    if (holder == nullptr) return nullptr;
    Instance held = holder->getReferencedItem(field.getInstance(owner));
    // The type is tested before get<Object>(), so an item that is not an Object reads as null,
    // just as an empty link does.
    if (held.isNull() || held.getType() == nullptr || !held.getType()->isADescriptor(Object::getClassDescriptor()))
        return nullptr;
    return held.get<Object>();
}

// Whether writing the text into the field would leave its value as it is.
bool holdsValue(Field const& field, Instance const& owner, Object const* anchor, String const& text)
{
    Descriptor const* type = field.getType();
    if (type == nullptr) return false;
    if (type->isLink()) {
        Object const* current = linkTarget(field, owner.getData());
        if (text.isEmpty()) return current == nullptr;
        // The text is resolved from the anchor's root and the objects are compared by identity,
        // not by spelling. Without an anchor or a root, a text that is not empty counts as a
        // change.
        Objects const* root = anchor != nullptr ? anchor->getRoot() : nullptr;
        Object const* named = root != nullptr ? root->getObject(Name(text)) : nullptr;
        // Without the null test, a name that finds nothing would equal an empty link and pass as
        // unchanged.
        return named != nullptr && named == current;
    }
    if (isNameField(field)) {
        Object const* object = owner.get<Object>();
        if (object == nullptr) return false;
        Name given(text);
        if (given == object->getName()) return true;
        Object const* parent = object->getParent();
        // The name may also be given relative to the parent, so it is completed to the full name
        // before the second comparison.
        return parent != nullptr && parent->getChildFullName(given) == object->getName();
    }
    String current;
    // A value that cannot be read counts as different, so the write ends in a refusal.
    if (field.get(owner, current) != STATUS_SUCCESS) return false;
    if (current == text) return true;
    // A number as the decoder hands it on ("1" read as 1.0 and printed again).
    if (type->isNumeric()) {
        // Both texts must be numbers to their last character. With "1.0" given and "1" held, both
        // parse whole to 1 and match; "1x" stops at the x and does not. The isEmpty tests are
        // needed because an empty text also leaves the end pointer on the NUL.
        char* end = nullptr;
        double given = std::strtod(text.get(), &end);
        bool whole = end != nullptr && *end == '\0' && !text.isEmpty();
        char* heldEnd = nullptr;
        double held = std::strtod(current.get(), &heldEnd);
        return whole && heldEnd != nullptr && *heldEnd == '\0' && !current.isEmpty() && given == held;
    }
    return false;
}

void refuse(String& result, String const& field)
{
    result += kRefusal;
    result += field;
    result += '\n';
}

}  // namespace

Status checkFieldWrite(FieldInstance const& walk, String const& path, String const& value, bool& noOp, String& result)
{
    noOp = false;
    Field const* structural = walk.structuralField;
    if (structural == nullptr) return STATUS_SUCCESS;
    // False when the walk went on below the structural field or picked one list item; such a write
    // is neither a no-op nor a rename and falls through to the refusal.
    bool onField = walk.getField() == structural && walk.getListItemIndex() < 0;
    Object* object = walk.getObject();
    // Tested before the rename, so writing a root's current name back is a no-op although a root
    // cannot be renamed.
    if (onField && holdsValue(*structural, walk.getParent(), object, value)) {
        noOp = true;
        return STATUS_SUCCESS;
    }
    if (onField && isNameField(*structural) && object != nullptr && object->getParent() != nullptr) {
        // A rename: the index finds the object under its new name; a name another object holds
        // stays that object's.
        Objects const* root = object->getParent()->getRoot();
        Name full = object->getParent()->getChildFullName(Name(value));
        Object const* holder = root != nullptr ? root->getObject(full) : nullptr;
        // The name is free when nobody holds it, when the object itself does, or when a
        // placeholder does. The message below does not start with kRefusal, so it can be told
        // apart from a structural refusal.
        if (value.isEmpty() || (holder != nullptr && holder != object && !holder->placeholder)) {
            result += String::format("name already taken: %0\n", value.isEmpty() ? String("(empty)") : full.toString());
            return STATUS_FAILURE;
        }
        return STATUS_SUCCESS;
    }
    refuse(result, path);
    return STATUS_FAILURE;
}

Status topLevelValues(Object const& target, String const& document, String const& format, List<String>& names,
                      List<String>& values)
{
    // The stream is given the document's address, so the document must stay unchanged until the
    // parse returns.
    StringStream stream(&document, 65536, StringStream::IN_PLACE);
    TopLevelValues scan(target.getDescriptor(), names, values);
    return Decoder::parse(static_cast<StreamProvider*>(&stream), &scan, format);
}

// Must run before a HideStructural scope for this type opens on the thread: inside one, getField
// finds no structural field and there would be nothing to compare.
Status checkObjectWrite(Object const& target, String const& document, String const& format, String& result)
{
    Descriptor const* type = target.getDescriptor();
    if (type == nullptr) return STATUS_SUCCESS;
    List<String> names, values;
    if (topLevelValues(target, document, format, names, values) != STATUS_SUCCESS) return STATUS_SUCCESS;
    Instance owner(&target, type);
    for (int i = 0; i < names.getCount(); ++i) {
        Field const* field = type->getField(names[i]);
        // Names that match no field, and fields that are not structural, are left to the load. The
        // first mismatch below ends the loop, so one call adds at most one refusal.
        if (field == nullptr || !field->structural) continue;
        if (!holdsValue(*field, owner, &target, values[i])) {
            refuse(result, names[i]);
            return STATUS_FAILURE;
        }
    }
    return STATUS_SUCCESS;
}

}  // namespace OutsideWrites
