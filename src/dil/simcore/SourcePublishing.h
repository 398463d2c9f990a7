// Publishing plain values as acquisition memory sources, for the simulation core's monitors. Kept
// apart from the exchanger headers: the acquisition layer names its own direction type.
// Thread-safety: start-up work on the owner's thread. Ownership: the sources belong to the object
// tree until withdrawSource deletes them.
#pragma once

#include "system/String.h"
#include "system/Types.h"

class Object;

namespace Tavo::SourcePublishing {

// A memory source over *value named `name`; null, reported through Log::report with the
// expression "root", "acqService" or failedExpression, when there is no root, no acquisition
// service or no source.
Object* publish(String const& name, U64 const* value, char const* function, char const* file,
                char const* failedExpression);
Object* publish(String const& name, F64 const* value, char const* function, char const* file,
                char const* failedExpression);
// Takes a published source out of the tree and deletes it (null: nothing).
void withdraw(Object* source);

}  // namespace Tavo::SourcePublishing
