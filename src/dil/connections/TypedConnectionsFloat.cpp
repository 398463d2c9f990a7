// The conversion matrix rows of the floating-point source types.
#include "dil/connections/TypedConnectionsMatrix.h"

namespace Tavo {
namespace TypedConnectionStuff {

template bool registerMatrixRow<F64>(ConnectionFactoryRegistrator&);
template bool registerMatrixRow<F32>(ConnectionFactoryRegistrator&);

}  // namespace TypedConnectionStuff
}  // namespace Tavo
