// The conversion matrix rows of the 16-bit integer source types.
#include "dil/connections/TypedConnectionsMatrix.h"

namespace Tavo {
namespace TypedConnectionStuff {

template bool registerMatrixRow<U16>(ConnectionFactoryRegistrator&);
template bool registerMatrixRow<I16>(ConnectionFactoryRegistrator&);

}  // namespace TypedConnectionStuff
}  // namespace Tavo
