#include "framework/reflection/SerializableInstance.h"

#include "framework/descriptors/StringDescriptor.h"
#include "framework/formats/InstanceLoader.h"
#include "framework/reflection/ClassDescriptor.h"
#include "system/StringStream.h"

namespace {

// Reads the held object from an object file's text: JSON when the text opens with '{' or '[',
// the text format otherwise. Empty text gives an empty holder.
class SerializableInstanceDescriptor : public GenericDescriptor<SerializableInstance, Empty> {
public:
    SerializableInstanceDescriptor(String const& typeName, Descriptor const* superclassDescriptor)
        : GenericDescriptor<SerializableInstance, Empty>(typeName, superclassDescriptor) {}
    ~SerializableInstanceDescriptor() override {}

    Status set(Instance const& instance, Instance const& value) const override
    {
        SerializableInstance* holder = instance.edit<SerializableInstance>();
        Descriptor const* type = value.getType();
        if (holder == nullptr || type == nullptr || value.getData() == nullptr) return STATUS_FAILURE;
        if (type->isADescriptor(StringDescriptor::unique())) return load(*value.get<String>(), *holder);
        if (!type->isADescriptor(this)) return STATUS_FAILURE;
        *holder = *value.get<SerializableInstance>();
        return STATUS_SUCCESS;
    }

private:
    static Status load(String const& text, SerializableInstance& holder)
    {
        if (text.isEmpty()) {
            holder.reset();
            return STATUS_SUCCESS;
        }
        int first = 0;
        while (first < text.getCount() && (text[first] == ' ' || text[first] == '\t' || text[first] == '\r' ||
                                           text[first] == '\n'))
            ++first;
        // JSON documents open with '{' (unversioned) or '[' (versioned: what instanceToString
        // writes); text documents open with their header line.
        bool json = first < text.getCount() && (text[first] == '{' || text[first] == '[');
        String format(json ? "json" : "text");
        String copy(text);
        StringStream stream(&copy);
        Object* loaded = InstanceLoader<Object>::loadFromStream(&stream, format);
        // A document that does not decode leaves the holder as it was.
        if (loaded == nullptr) return STATUS_FAILURE;
        holder.reset(loaded);
        return STATUS_SUCCESS;
    }
};

}  // namespace

bool SerializableInstance::registrator = SerializableInstance::getClassDescriptor() != nullptr;

SerializableInstance::SerializableInstance(Object* owned) : object(nullptr)
{
    reset(owned);
}

SerializableInstance& SerializableInstance::operator=(SerializableInstance const& other)
{
    // The new share is taken before the old one is dropped: self-assignment keeps the object.
    Object* held = other.object;
    mShare = other.mShare;
    object = held;
    return *this;
}

void SerializableInstance::reset(Object* owned)
{
    if (owned == nullptr) {
        mShare.release();
        object = nullptr;
        return;
    }
    Share* share = new (std::nothrow) Share(owned);
    if (share == nullptr) {
        // Nobody could own it: it goes now rather than leaking.
        preSafeDelete(owned);
        delete owned;
        return;
    }
    mShare = share;
    object = owned;
}

int SerializableInstance::getShareCount() const
{
    return mShare ? mShare->getRefCount() : 0;
}

SerializableInstance::Share::~Share()
{
    if (held == nullptr) return;
    held->unregisterFromRoot();
    delete held;
}

Descriptor const* SerializableInstance::getClassDescriptor()
{
    static ClassDescriptorCache cache;
    return cache.get<SerializableInstance, Empty, SerializableInstanceDescriptor>("SerializableInstance", nullptr);
}
