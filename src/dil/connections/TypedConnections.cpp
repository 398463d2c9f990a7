#include "dil/connections/TypedConnections.h"

#include "dil/connections/ConnectionLibrary.h"
#include "dil/connections/TypedConnectionsMatrix.h"
#include "system/Globals.h"
#include "system/Log.h"

namespace Tavo {

BuiltInConnectionFactory::BuiltInConnectionFactory() {
    ConnectionFactoryRegistrator registrator(*this);
    bool ok = true;
    Meta::ForEachTList<ValueTypes>::apply(
        [&]<class S>() { ok = TypedConnectionStuff::registerMatrixRow<S>(registrator) && ok; });
    ok = TypedConnectionStuff::registerRangeConnections(registrator) && ok;
    if (!ok) Log::error("ConnectionFactory: the built-in conversion matrix is incomplete (out of memory)");
}

bool BuiltInConnectionFactory::install() {
    if (Globals::get("GlobalConnectionFactory") != nullptr) return true;
    BuiltInConnectionFactory* made = new (std::nothrow) BuiltInConnectionFactory();
    if (made == nullptr) return false;
    void* registered = Globals::set("GlobalConnectionFactory", made);
    if (registered != made) delete made;
    return registered != nullptr;
}

bool BuiltInConnectionFactory::registrator = BuiltInConnectionFactory::install();

namespace {
// Every program with the matrix knows the library's types by name from the start.
bool gLibraryTypes = registerConnectionLibrary();
}  // namespace

// Here, beside the matrix, so that every program that readies its factory links the matrix.
void ConnectionFactory::RegisterAllDataTypes() { getFactory().registerAllDataTypes(); }

}  // namespace Tavo
