/*
 * Turns commands and replies into length-prefixed frames and back, over a Writer or Reader the
 * caller supplies. writeCommand sends a flags byte that readCommand does not read, so the receiver
 * must take that byte first. Both readers fetch their text through readBytes. A failed step
 * returns -1 at once, and one in mid-frame leaves the stream between frame boundaries.
 */
#include "network/SharedMemoryProtocol.h"

#include <vector>

namespace SharedMemoryProtocol {

Status writeCommand(Writer& writer, PacketFlags::Type flags, List<String> const& items)
{
    // Count and lengths are checked before the first byte goes out, so a refused list leaves no
    // partial frame.
    if (items.getCount() > 255) return -1;
    for (int i = 0; i < items.getCount(); ++i)
        if (items[i].getCount() > 65535) return -1;
    if (writer.writeItem((unsigned char)flags) != 0 || writer.writeItem((unsigned char)items.getCount()) != 0) return -1;
    for (int i = 0; i < items.getCount(); ++i) {
        String const& s = items[i];
        if (writer.writeItem((unsigned short)s.getCount()) != 0) return -1;
        if (s.getCount() > 0 && writer.writeItems(s.getBegin(), s.getCount()) != 0) return -1;
    }
    return 0;
}

static Status readBytes(Reader& reader, int n, String& out)
{
    out.setEmpty();
    if (n == 0) return 0;
    std::vector<char> bytes(static_cast<size_t>(n));
    if (reader.readItems(bytes.data(), n) != 0) return -1;
    out = String(bytes.data(), n);
    return 0;
}

Status readCommand(Reader& reader, List<String>& items)
{
    unsigned char count = 0;
    if (reader.readItem(count) != 0) return -1;
    for (int i = 0; i < count; ++i) {
        unsigned short length = 0;
        String s;
        if (reader.readItem(length) != 0 || readBytes(reader, length, s) != 0) return -1;
        // Appended to what items already holds; strings read before a failure stay there.
        items.pushBackItem(s);
    }
    return 0;
}

Status writeReply(Writer& writer, Status status, String const& output)
{
    // One byte, read back signed: a status outside it is a failure, and must not wrap to 0.
    int value = int(status);
    // A status of 256 would truncate to 0x00; it goes out as 0xFF and reads back as -1.
    unsigned char code = (unsigned char)(value >= -128 && value <= 127 ? value & 0xFF : 0xFF);
    if (writer.writeItem(code) != 0 || writer.writeItem(I32(output.getCount())) != 0) return -1;
    if (output.getCount() > 0 && writer.writeItems(output.getBegin(), output.getCount()) != 0) return -1;
    return 0;
}

Status readReply(Reader& reader, Status& status, String& output)
{
    output.setEmpty();
    signed char code = 0;
    I32 length = 0;
    if (reader.readItem(code) != 0 || reader.readItem(length) != 0) return -1;
    // Checked before readBytes allocates that many bytes.
    if (length < 0 || length > MAX_REPLY_LENGTH) return -1;
    if (readBytes(reader, length, output) != 0) return -1;
    status = Status(int(code));
    return 0;
}

}  // namespace SharedMemoryProtocol
