// The bound on the items of one MAT matrix: see MatItemBound.h.
#include "framework/formats/MatItemBound.h"

#include "framework/formats/FormatLimits.h"

namespace MatItemBound {

U64 items() { return FormatLimits::inflatedElementBytes() / kLeastItemBytes; }

std::string refusal(U64 count, char const* what)
{
    U64 const bound = items();
    if (count <= bound) return std::string();
    return "its shape would yield " + std::to_string(count) + " " + what + ", more than the bound of " +
           std::to_string(bound) + " items for one element";
}

}  // namespace MatItemBound
