// The conversion matrix rows of the 64-bit integer source types.
#include "dil/connections/TypedConnectionsMatrix.h"

namespace Tavo {
namespace TypedConnectionStuff {

template bool registerMatrixRow<U64>(ConnectionFactoryRegistrator&);
template bool registerMatrixRow<I64>(ConnectionFactoryRegistrator&);

}  // namespace TypedConnectionStuff
}  // namespace Tavo
