// The conversion matrix rows of the 8-bit integer source types.
#include "dil/connections/TypedConnectionsMatrix.h"

namespace Tavo {
namespace TypedConnectionStuff {

template bool registerMatrixRow<U8>(ConnectionFactoryRegistrator&);
template bool registerMatrixRow<I8>(ConnectionFactoryRegistrator&);

}  // namespace TypedConnectionStuff
}  // namespace Tavo
