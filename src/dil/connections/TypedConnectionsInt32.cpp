// The conversion matrix rows of the 32-bit integer source types.
#include "dil/connections/TypedConnectionsMatrix.h"

namespace Tavo {
namespace TypedConnectionStuff {

template bool registerMatrixRow<U32>(ConnectionFactoryRegistrator&);
template bool registerMatrixRow<I32>(ConnectionFactoryRegistrator&);

}  // namespace TypedConnectionStuff
}  // namespace Tavo
