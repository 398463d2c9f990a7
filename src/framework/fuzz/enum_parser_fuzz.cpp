// libFuzzer target: the enum code parser over arbitrary declaration texts. Every text must parse
// to completion without crashing, and every item must carry a name-derived or given text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "framework/reflection/BaseEnumDescriptor.h"

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size)
{
    String text(reinterpret_cast<char const*>(data), static_cast<int>(size));
    List<BaseEnumDescriptor::EnumItem> items;
    BaseEnumDescriptor::serializeEnum(String("Fuzz"), text, items);
    // No item can be made without a name, and every item has a text of its own.
    if (items.getCount() > static_cast<int>(size)) std::abort();
    for (BaseEnumDescriptor::EnumItem const& item : items)
        if (item.text.isEmpty()) std::abort();
    return 0;
}
