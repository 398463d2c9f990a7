/*
 * Turns reflected instances into comma-separated text by walking a descriptor's accessors. A
 * caller opens the stream, writes the header, then writes each item with the same descriptor:
 * columns line up because both loops follow the same accessor order. Names and values alike pass
 * through writeCell, which decides on quoting.
 */
#include "framework/formats/ReportDataExporter.h"

#include "framework/descriptors/DescriptorHelper.h"
#include "framework/reflection/Descriptor.h"
#include "framework/reflection/Field.h"
#include "system/File.h"
#include "system/Stream.h"

namespace {

void writeCell(Writer& writer, String const& text) {
    bool quote = false;
    for (int i = 0; i < text.getCount() && !quote; ++i)
        quote = text[i] == ',' || text[i] == '"' || text[i] == '\n' || text[i] == '\r';
    if (!quote) {
        writer.writeItem(text);
        return;
    }
    // The text a"b becomes "a""b", and a,b becomes "a,b".
    String cell("\"");
    for (int i = 0; i < text.getCount(); ++i) {
        if (text[i] == '"') cell.append('"');
        cell.append(text[i]);
    }
    cell.append('"');
    writer.writeItem(cell);
}

}  // namespace

Status ReportData::openFile(Path const& path, FileStream& file) { return file.open(path, File::Mode::OVERWRITE); }

void ReportData::writeHeader(Writer& writer, Descriptor const* itemDesc) {
    if (itemDesc != nullptr) {
        bool first = true;
        for (Descriptor::Accessor a = itemDesc->getBegin(); a != itemDesc->getEnd(); ++a) {
            if (!first) writer.writeItem(',');
            first = false;
            writeCell(writer, a->getName());
        }
    }
    writer.writeItem('\n');
}

void ReportData::writeItem(Writer& writer, Instance const& item, Descriptor const* itemDesc) {
    if (itemDesc != nullptr) {
        Descriptor const* stringType = DescriptorHelper<String>::getDescriptor();
        bool first = true;
        for (Descriptor::Accessor a = itemDesc->getBegin(); a != itemDesc->getEnd(); ++a) {
            // The separator precedes the cell whatever the read gives, so values 1, unreadable, 3
            // come out as 1,,3.
            if (!first) writer.writeItem(',');
            first = false;
            Field const& field = *a;
            String text;
            Instance target(&text, stringType);
            // Stays a failure when neither branch below applies, such as a virtual field without a
            // getter. A getter takes precedence over the member; only the direct read needs
            // non-null item data, because it computes the member's address from it.
            Status read = STATUS_FAILURE;
            if (field.getGetCallback() != nullptr)
                read = field.getGetCallback()->get(item, target);
            else if (!field.isVirtual && field.getType() != nullptr && item.getData() != nullptr)
                read = field.getType()->get(Instance(field.getInstance(item.getData()), field.getType()), target);
            // A failed conversion may leave part of a text behind: the cell is empty then.
            if (read != STATUS_SUCCESS) text.setEmpty();
            writeCell(writer, text);
        }
    }
    writer.writeItem('\n');
}
