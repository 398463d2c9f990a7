// OutsideWrites: what a write that comes from outside the process (the console's "set", the HTTP
// object server, the shared-memory transport) may change. Fields marked `structural` (names,
// parent links, the links and registries the process runs on) keep their values:
// - a field write into one is refused, unless it writes the value the field holds (a no-op);
//   the one exception is the name of an object that has a parent: a rename, which re-indexes the
//   object under its new name (a name already taken is refused); a root is never renamed;
// - a whole-object write leaves them as they are: the decoder does not see them while it runs,
//   and the write is refused before anything is written when its document gives one of the
//   object's structural simple values (a name, a link, a number, a text) another value. Only the
//   object's own fields are hidden: the objects and values nested in it are read as they come.
// A refusal's text starts with kRefusal followed by the field's name, so that a server can answer
// it as forbidden.
// Thread-safety: the hiding scope is per thread; the checks read the tree, the caller holds its
// lock as for any write.
#pragma once

#include "framework/reflection/Instance.h"
#include "system/List.h"
#include "system/String.h"
#include "system/Types.h"

class Descriptor;
class Field;
class FieldInstance;
class Object;

namespace OutsideWrites {

constexpr char const* kRefusal = "field not writable: ";

// While a scope lives on a thread, Descriptor::getField of the given type (the written object's
// own class; the values nested in it, of other classes, keep theirs) finds no structural field.
class HideStructural {
public:
    explicit HideStructural(Descriptor const* type);
    ~HideStructural();
    HideStructural(HideStructural const&) = delete;
    HideStructural& operator=(HideStructural const&) = delete;

private:
    Descriptor const* mPrevious;
};
// The type whose structural fields are hidden on this thread; null when none.
Descriptor const* structuralHiddenIn();

// The field write of `value` into the field the walk reached: 0 when it may run (`noOp` set when
// it would write the field's current value into a structural field: nothing is to be written);
// -1 with the refusal appended to `result` otherwise.
Status checkFieldWrite(FieldInstance const& walk, String const& path, String const& value, bool& noOp,
                       String& result);

// The whole-object write of the document (format "json" or "text") into the object: 0 when it
// may run; -1 (the refusal appended to `result`) when the document gives a structural simple
// value of the object another value. A document that does not parse passes: its load fails.
Status checkObjectWrite(Object const& target, String const& document, String const& format, String& result);
// The load that follows runs under a HideStructural scope.

// The text of the document's top-level values for the object's fields, by field name (what the
// checks compare); exposed for tests. -1 when the document does not parse.
Status topLevelValues(Object const& target, String const& document, String const& format,
                      List<String>& names, List<String>& values);

}  // namespace OutsideWrites
