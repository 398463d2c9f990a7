// The conversion matrix rows of the Char source type.
#include "dil/connections/TypedConnectionsMatrix.h"

namespace Tavo {
namespace TypedConnectionStuff {

template bool registerMatrixRow<Char>(ConnectionFactoryRegistrator&);

}  // namespace TypedConnectionStuff
}  // namespace Tavo
