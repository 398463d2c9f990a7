// Link<T>: the typed, self-repairing pointer to an Object that reflected classes hold as members.
// Its cached `data` is refreshed by every change of target, so reading a link is one pointer read.
// `data` is the target as a T, or null when the link is empty, the target is a placeholder, or the
// target is not a T (checked with a dynamic cast when the target changes, never on reads).
// Thread-safety and ownership: those of LinkNode.
#pragma once

#include <type_traits>
#include <typeinfo>

#include "framework/reflection/LinkNode.h"

namespace LinkStuff {
template <class T>
inline Object const* toObject(T const* t)
{
    if constexpr (std::is_base_of_v<Object, T>)
        return static_cast<Object const*>(t);
    else
        return t ? dynamic_cast<Object const*>(t) : nullptr;
}
// O is Object; as a parameter it keeps the type identity below for the instantiation, where
// Object is complete (this header only declares it).
template <class T, class O = Object>
inline T* fromObject(O* o)
{
    if constexpr (std::is_same_v<T, O>) {
        return o;
    } else {
        if (o == nullptr) return nullptr;
        // Most targets are exactly of the link's class: the identity of their type answers without
        // the walk of a dynamic cast (where T reaches Object along one plain path).
        if constexpr (requires(O* p) { static_cast<T*>(p); })
            if (typeid(*o) == typeid(T)) return static_cast<T*>(o);
        return dynamic_cast<T*>(o);
    }
}
}  // namespace LinkStuff

template <class T>
class Link : public LinkNode {
public:
    typedef T ItemType;

    // The ring is joined in the body, once this is a Link: the cache is then refreshed by the
    // join itself, under the ring lock, so a ring move on another thread never meets a refresh
    // made outside it (the same holds for the assignments).
    Link() : owner(nullptr), data(nullptr) {}
    Link(T const* target) : owner(nullptr), data(nullptr) { LinkNode::attach(LinkStuff::toObject(target)); }
    Link(Link const& other) : LinkNode(), owner(nullptr), data(nullptr) { joinRingOf(other); }
    // Leaves the ring before the base's destructor changes what a walker's virtual calls reach.
    ~Link() override { LinkNode::detach(); }

    Link& operator=(Link const& other)
    {
        LinkNode::assign(other);
        return *this;
    }
    Link& operator=(T const* target)
    {
        LinkNode::assign(LinkStuff::toObject(target));
        return *this;
    }
    void set(T const* target) { *this = target; }
    void set(Link const& other) { *this = other; }

    T const* get() const { return data; }
    T* edit() const { return data; }
    T* operator->() const { return data; }
    explicit operator bool() const { return data != nullptr; }

    Object* owner;
    T* data;

protected:
    void onTargetChanged() override { data = LinkStuff::fromObject<T>(getResolved()); }
};

// Link's members need the complete Object; users of Link.h get it here.
#include "framework/reflection/Object.h"
