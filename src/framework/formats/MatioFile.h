// The MAT file wrapper: a thin object layer over matio (MAT version 5 files, no compression).
// Matio::File is one open file: it opens or creates it, hands out its top-level variables one by
// one (headers first, data loaded on demand) and creates variables bound to it. Matio::Variable
// is one matio variable (top-level, a structure field or a structure-array element) with its
// name and a small classification of its kind. The two enumerables walk a file's variables and a
// structure's fields or an array's elements. matio's headers stay out of this one.
//
// Ownership: variables from getNextVar, FileVarsEnumerable and the createVariable factories are
// destroyable and belong to the caller, whose delete frees the matio variable. Variables from
// getStructField, getArrayItem and VarVarsEnumerable are new wrappers the caller deletes, but
// their matio data stays with the enclosing variable, which they must not outlive. A structure
// made by a factory takes over the matio variables of its fields (their wrappers stop owning).
// Variables must not be used after their file is closed.
// Failures: factories answer null, accessors null or -1; only a failed delete in open is logged.
// Thread-safety: none; a file and its variables serve one thread at a time.
#pragma once

#include <string>

#include "framework/reflection/Enumerator.h"
#include "system/List.h"
#include "system/Path.h"
#include "system/String.h"
#include "system/Types.h"

struct _mat_t;
struct matvar_t;

namespace Matio {

struct FileModes {
    enum Type { READ = 0, WRITE = 1, APPEND = 2 };
};

struct VariableTypes {
    enum Type {
        Unknown = 0,
        Double = 1,
        String = 2,
        Structure = 3,
        Cell = 4,
        DoubleArray = 5,
        StringArray = 6,
        StructureArray = 7,
        CellArray = 8
    };
};

class Variable;

class File {
public:
    File() : handle(nullptr) {}
    ~File() { close(); }
    File(File const&) = delete;
    File& operator=(File const&) = delete;

    // READ opens an existing file; WRITE replaces any file there by a new one; APPEND opens an
    // existing file read-write or creates it. A new file's folder is created. 0, or -1.
    Status open(Path const& file, FileModes::Type mode);
    // Fails when the library could not finish the file (a write it had buffered failed).
    Status close();
    bool isOpen() const { return handle != nullptr; }

    // The next top-level variable (its header read), or null at the end or at damage. In a file
    // opened for reading, each version 5 element's tags are checked before matio sizes anything
    // from them: an element that claims more bytes than are left ends the walk as damage (kept,
    // with the file's name, in `damage` for the caller to report).
    Variable* getNextVar();
    bool isDamaged() const { return !damage.isEmpty(); }

    // New variables bound to this file, or null when matio refuses them; none is written yet.
    Variable* createVariable(::String const& name, ::String const& text);                  // char 1 x n
    Variable* createVariable(::String const& name, double value);                          // double 1 x 1
    Variable* createVariable(::String const& name, List<double> const& values);            // double 1 x n
    Variable* createVariable(::String const& name, List<double> const& values, int rows, int columns);
    // A 1 x 1 structure of the fields, in order.
    Variable* createVariable(::String const& name, List<Variable*> const& fields);
    // A 1 x n structure array, element i made of items[i] (1 x 1 without fields when empty).
    // Null when the elements do not all have the same field names in the same order, or when
    // two or more elements have no fields: matio cannot represent those.
    Variable* createVariable(::String const& name, List<List<Variable*>> const& items);
    // A 1 x n cell array of the given variables, in order (it takes them over as a structure
    // does its fields); a 1 x n cell array of the texts (each a char row) / of the numbers (each a
    // 1 x 1 double).
    Variable* createCellVariable(::String const& name, List<Variable*> const& cells);
    Variable* createCellVariable(::String const& name, List<::String> const& texts);
    Variable* createCellVariable(::String const& name, List<double> const& values);
    // Raw: the given matio class, data type, dimensions, data and option flags.
    Variable* createVariable(::String const& name, void* data, int matClass, int matType, int rows, int columns,
                             int options);

    _mat_t* handle;
    // Bytes of the file opened for reading (0 otherwise): the most data its variables can hold.
    U64 size = 0;
    // Why the walk over the variables stopped early (empty while the file reads as intact).
    ::String damage;

private:
    // The file opened for reading; the offset of the next top-level element whose tags are
    // checked (0: not a version 5 file opened for reading, nothing to check) and its byte order.
    Path path;
    U64 nextElement = 0;
    bool bigEndian = false;
    // A file this object created, and the variables saved into it: what it must hold once closed.
    bool created = false;
    int saved = 0;
    friend class Variable;

    Variable* wrapNew(matvar_t* made);
    // Keeps why the walk stops here; null.
    Variable* refuseDamage(std::string const& why);
};

class Variable {
public:
    Variable(_mat_t* file, matvar_t* variable, bool destroyable);
    ~Variable();
    Variable(Variable const&) = delete;
    Variable& operator=(Variable const&) = delete;

    ::String const& getName() const { return name; }
    VariableTypes::Type getDataType() const { return type; }
    // Classifies the matio variable again (after its class or shape changed).
    void setDataType();

    int getStructFieldsCount();
    // The field of the first element by name / by 0-based index; null when absent or unloadable.
    Variable* getStructField(::String const& fieldName);
    Variable* getStructField(int index);
    int getArrayItemsCount();
    // Element index of a structure array as a one-element structure; null for other types.
    Variable* getArrayItem(int index);
    // Element index of a cell (array); null for other types.
    Variable* getCellItem(int index);
    // Element index of a double array; -1 for other classes or outside the array.
    Status getArrayNumber(int index, double& value);

    // Text of a char variable; -1 for other classes or a failed load.
    Status getData(::String& text);
    // First element of a double variable (NaN for an empty one); -1 for other classes.
    Status getData(double& value);
    // First element of any numeric variable as exact decimal text (integers of every width,
    // single and double precision); -1 for other classes, an empty one or a failed load.
    Status getNumberText(::String& text);
    Status checkData();
    // Writes the variable to its file without compression; matio's outcome (0 or -1).
    Status save();

    _mat_t* fileHandle;
    // The file that made this variable (null for one read from a file): counts its saves.
    File* madeBy = nullptr;
    matvar_t* handle;
    bool destroyable;
    ::String name;
    VariableTypes::Type type;
    // A one-element shell over an array's element (getArrayItem): its own pointer table is freed
    // with it, the fields it points to are the array's.
    bool elementShell = false;
    // Bytes of the file the variable was read from (0: made here, nothing to bound). A variable
    // whose shape needs more data than the file holds, or whose data failed to load once, is
    // unreadable: its data accessors fail at once and never go back to the file.
    U64 fileBytes = 0;
    bool unreadable = false;
};

class FileVarsEnumerable : public Enumerable<Variable*> {
public:
    explicit FileVarsEnumerable(File* const& file) : mFile(file) {}
    // A new destroyable variable owned by the caller; false at the end of the file.
    bool getNext(Variable*& item) override;

private:
    File* mFile;
};

class VarVarsEnumerable : public Enumerable<Variable*> {
public:
    explicit VarVarsEnumerable(Variable* const& variable);
    // The next field or element (a non-destroyable wrapper the caller deletes, or null when it
    // cannot be given); false once all are given.
    bool getNext(Variable*& item) override;

private:
    Variable* mVariable;
    int mIndex;
    int mCount;
};

}  // namespace Matio
