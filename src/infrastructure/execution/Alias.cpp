#include "infrastructure/execution/Alias.h"

#include "framework/descriptors/CollectionDescriptors.h"
#include "framework/reflection/ClassDescriptor.h"
#include "framework/reflection/Field.h"
#include "framework/reflection/TypedAccessors.h"

namespace Tavo {

bool Alias::registrator = Alias::getClassDescriptor() != nullptr;
bool RemoteDelegate::registrator = RemoteDelegate::getClassDescriptor() != nullptr;

Descriptor const* Alias::getDescriptor() const { return getClassDescriptor(); }

Descriptor const* Alias::getClassDescriptor()
{
    static ClassDescriptorCache cache;
    return cache.get<Alias>("Tavo::Alias", &Object::getClassDescriptor, [](GenericDescriptor<Alias>& d) {
        d.addField("m_name", &Alias::m_name);
        d.addField("memento", &Alias::memento);
        d.addField("connected", &Alias::connected);
        struct Computed {
            char const* name;
            Status (Alias::*getter)(bool&) const;
        };
        Computed const computed[] = {{"isUserDefined", &Alias::isUserDefined_internal},
                                     {"isTvInput", &Alias::isTvInput_internal},
                                     {"isTvOutput", &Alias::isTvOutput_internal}};
        for (Computed const& c : computed) {
            Field& f = d.addField(c.name, DescriptorHelper<bool>::getDescriptor(), 0);
            f.isVirtual = true;
            f.setCustomGetter(c.getter);
        }
    });
}

Alias& Alias::operator=(Alias const& other)
{
    if (this == &other) return *this;
    Object::operator=(other);
    m_name = other.m_name;
    memento = other.memento;
    connected = other.connected;
    return *this;
}

bool Alias::isEqualBasedOnTAG(Alias const& other, String const& tag) const
{
    String const* mine = memento.findValue(tag);
    if (mine == nullptr) return false;
    String const* theirs = other.memento.findValue(tag);
    return theirs != nullptr && *mine == *theirs;
}

bool Alias::isOfType(char const* type) const
{
    String const* value = memento.findValue(String("aliasType"));
    return value != nullptr && *value == type;
}

Status Alias::isUserDefined_internal(bool& out) const
{
    out = isUserDefined();
    return STATUS_SUCCESS;
}

Status Alias::isTvInput_internal(bool& out) const
{
    out = isTvInput();
    return STATUS_SUCCESS;
}

Status Alias::isTvOutput_internal(bool& out) const
{
    out = isTvOutput();
    return STATUS_SUCCESS;
}

Descriptor const* RemoteDelegate::getClassDescriptor()
{
    static ClassDescriptorCache cache;
    return cache.get<RemoteDelegate>("Tavo::RemoteDelegate", nullptr, [](GenericDescriptor<RemoteDelegate>& d) {
        d.addField("mTargetName", &RemoteDelegate::mTargetName);
        d.addField("mMethodName", &RemoteDelegate::mMethodName);
    });
}

RemoteDelegate& RemoteDelegate::operator=(RemoteDelegate const& other)
{
    mTargetName = other.mTargetName;
    mMethodName = other.mMethodName;
    targetPointer.release();
    return *this;
}

}  // namespace Tavo
