// ReportData: writes reflected instances of one class as a comma-separated table: a header line
// with the class's field names (its own fields in name order, then its superclass's, up the
// chain), then one line per instance with the fields' values as text in the same order.
// Every field is a column. A value that cannot be read as text gives an empty cell. A value that
// holds a comma, a double quote or a line break is written between double quotes with its
// double quotes doubled, so every line keeps its columns; other values are written unchanged.
// Static operations without state; write errors stay in the caller's writer.
// Thread-safety: none of its own; the writer must not be shared during a call.
#pragma once

#include "framework/reflection/Instance.h"
#include "system/Types.h"

class Descriptor;
class FileStream;
class Path;
class Writer;

class ReportData {
public:
    // Opens (creating or replacing) the file; the stream's status.
    static Status openFile(Path const& path, FileStream& file);
    // The header line; a null descriptor gives a line feed alone.
    static void writeHeader(Writer& writer, Descriptor const* itemDesc);
    // One instance's line, its data read with itemDesc's fields; a null descriptor gives a line
    // feed alone.
    static void writeItem(Writer& writer, Instance const& item, Descriptor const* itemDesc);
};
