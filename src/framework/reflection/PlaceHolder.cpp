// PlaceHolder: an object that stands for one referenced before it exists.
#include "framework/reflection/PlaceHolder.h"

#include "framework/reflection/ClassDescriptor.h"

#include <new>

// Initializing this static calls getClassDescriptor, so the descriptor is built during static
// initialization and not at first use.
bool PlaceHolder::registrator = PlaceHolder::getClassDescriptor() != nullptr;

PlaceHolder::PlaceHolder() : type(nullptr)
{
    transient = false;
    notPersistent = false;
    placeholder = true;
}

PlaceHolder::PlaceHolder(String const& text) : Object(text), type(nullptr)
{
    placeholder = true;
}

PlaceHolder* PlaceHolder::makeNamed(Name const& name)
{
    String const& path = name.getObjectFullPath();
    int n = path.getCount();
    // A name with owners, or an empty path, takes the plain route and is assigned as it stands;
    // the shared block below holds a single path text.
    if (name.hasOwner() || n == 0) {
        PlaceHolder* made = new (std::nothrow) PlaceHolder();
        if (made != nullptr) made->name = name;
        return made;
    }
    // The text and its NUL after the object, in the same block; freed with it.
    void* block = Object::operator new(sizeof(PlaceHolder) + static_cast<std::size_t>(n) + 1,
                                       std::align_val_t(alignof(PlaceHolder)), std::nothrow);
    if (block == nullptr) return nullptr;
    // The global placement form builds the object inside the block just allocated. For a path of 3
    // characters the block is sizeof(PlaceHolder) + 4 bytes long.
    PlaceHolder* made = ::new (block) PlaceHolder();
    char* text = static_cast<char*>(block) + sizeof(PlaceHolder);
    String::copyBytes(text, path.getBegin(), n);
    text[n] = '\0';
    // Both parts view the same bytes behind the object, so the views last as long as the
    // placeholder.
    made->name.objectName.setView(text, n);
    made->name.baseName.setView(text, n);
    return made;
}

Descriptor const* PlaceHolder::getDescriptor() const
{
    return getClassDescriptor();
}

Descriptor const* PlaceHolder::getClassDescriptor()
{
    static ClassDescriptorCache cache;
    return cache.get<PlaceHolder>("PlaceHolder", &Object::getClassDescriptor);
}
