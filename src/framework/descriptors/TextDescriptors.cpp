// The String, Name, Guid, Path and DateTime descriptors and their DescriptorHelper accessors.
#include <cstring>

#include "framework/descriptors/DateTimeDescriptor.h"
#include "framework/descriptors/DescriptorHelper.h"
#include "framework/descriptors/GuidDescriptor.h"
#include "framework/descriptors/NameDescriptor.h"
#include "framework/descriptors/PathDescriptor.h"
#include "framework/descriptors/StringDescriptor.h"
#include "system/Conversions.h"
#include "system/Stream.h"

namespace {

// True when the instance carries data and a descriptor that is-a the target.
bool isValueA(Instance const& value, Descriptor const* target)
{
    // Guards the casts in the get and set methods below: once this returns true for a descriptor,
    // they cast the instance's untyped pointer to that descriptor's value type. The pointer
    // comparison settles an exact match without calling isADescriptor. A null target, such as a
    // descriptor that could not be made, matches nothing.
    return value.instance != nullptr && value.descriptor != nullptr && target != nullptr &&
           (value.descriptor == target || value.descriptor->isADescriptor(target));
}

void rewriteSeparators(Path& path)
{
    // A path without backslashes, the empty one included, returns here before its character
    // pointers are taken. Otherwise the swap is one character for one, so the length stays the
    // same: "a\b\c" becomes "a/b/c".
    if (!path.contains('\\')) return;
    char* p = path.getBegin();
    char* end = path.getEnd();
    for (; p != end; ++p)
        if (*p == '\\') *p = '/';
}

// Streams are read in bounded chunks, so a count that promises more than the stream holds costs
// no more memory than the bytes that actually arrive.
constexpr int kUnbinarizeChunk = 4096;

}  // namespace

// --- creation ---

void DescriptorCreation::reportNameMismatch(String const& registered, String const& asked)
{
    // Only logs. The caller still receives the descriptor registered under the first name.
    Log::error("A descriptor class registered as [%0] was asked for as [%1]; "
               "the descriptor of [%0] is returned",
               registered, asked);
}

Descriptor const* StringDescriptor::unique()
{
    // A function-local static is built on the first call, and the language serialises that. The
    // name is therefore ready even when another file's static initialiser asks for the descriptor,
    // and later calls build no String. The other unique() methods here rely on the same thing.
    static String const name("String");
    return getUniqueDescriptor<StringDescriptor>(name);
}

Descriptor const* NameDescriptor::unique()
{
    static String const name("Name");
    return getUniqueDescriptor<NameDescriptor>(name);
}

Descriptor const* GuidDescriptor::unique()
{
    static String const name("Guid");
    return getUniqueDescriptor<GuidDescriptor>(name);
}

Descriptor const* PathDescriptor::unique()
{
    static String const name("Path");
    return getUniqueDescriptor<PathDescriptor>(name);
}

Descriptor const* DateTimeDescriptor::unique()
{
    static String const name("DateTime");
    return getUniqueDescriptor<DateTimeDescriptor>(name);
}

// These accessors forward to unique(), so templates that go through DescriptorHelper and code that
// calls unique() directly get the same descriptor, which the type tests in isValueA compare by
// address.
Descriptor const* DescriptorHelper<String>::getDescriptor() { return StringDescriptor::unique(); }
Descriptor const* DescriptorHelper<Name>::getDescriptor() { return NameDescriptor::unique(); }
Descriptor const* DescriptorHelper<Guid>::getDescriptor() { return GuidDescriptor::unique(); }
Descriptor const* DescriptorHelper<Path>::getDescriptor() { return PathDescriptor::unique(); }
Descriptor const* DescriptorHelper<DateTime>::getDescriptor() { return DateTimeDescriptor::unique(); }

// --- String ---

Status StringDescriptor::get(Instance const& instance, Instance const& value) const
{
    if (instance.instance == nullptr || !isValueA(value, unique())) return STATUS_FAILURE;
    static_cast<String*>(value.instance)->set(*static_cast<String const*>(instance.instance));
    return STATUS_SUCCESS;
}

Status StringDescriptor::set(Instance const& instance, Instance const& value) const
{
    if (instance.instance == nullptr || value.instance == nullptr || value.descriptor == nullptr)
        return STATUS_FAILURE;
    String& target = *static_cast<String*>(instance.instance);
    // Text to text needs no conversion, so it is copied straight across without the temporary used
    // below.
    if (isValueA(value, unique())) {
        target.set(*static_cast<String const*>(value.instance));
        return STATUS_SUCCESS;
    }
    // The source's own descriptor gives its text. Into a temporary, so the result replaces the
    // content and a refusal leaves it as it was.
    String text;
    // The roles swap here: the source's get runs with the temporary as its destination. For a Guid
    // source, GuidDescriptor::get finds a String destination and writes the Guid's text into it.
    // Any status other than STATUS_SUCCESS counts as a refusal.
    Status status = value.descriptor->get(value, Instance(&text, unique()));
    if (status != STATUS_SUCCESS) return STATUS_FAILURE;
    target.set(text);
    return STATUS_SUCCESS;
}

Status StringDescriptor::binarize(Instance const& instance, Writer* writer) const
{
    if (writer == nullptr || instance.instance == nullptr) return STATUS_FAILURE;
    String const& text = *static_cast<String const*>(instance.instance);
    int count = text.getCount();
    // The count must come first, because unbinarize reads it to know how many characters follow.
    // "abc" is written as 3 and then its three characters, and an empty String as 0 alone.
    writer->writeItem(count);
    writer->writeItems(text.getBegin(), count);
    return STATUS_SUCCESS;
}

Status StringDescriptor::unbinarize(Reader* reader, Instance const& instance) const
{
    if (reader == nullptr || instance.instance == nullptr) return STATUS_FAILURE;
    int count = 0;
    if (reader->readItem(count) != STATUS_SUCCESS) return STATUS_FAILURE;
    // Without this test a negative count would skip the loop below, and the String would be
    // replaced by empty text with a success status.
    if (count < 0) return STATUS_FAILURE;
    String text;
    char chunk[kUnbinarizeChunk];
    // A count of 10000 is read as 4096, 4096 and 1808 characters. A count of 0 skips the loop and
    // stores an empty text.
    for (int left = count; left > 0;) {
        int n = left < kUnbinarizeChunk ? left : kUnbinarizeChunk;
        if (reader->readItems(chunk, n) != STATUS_SUCCESS) return STATUS_FAILURE;
        text.append(chunk, n);
        // count - left is what earlier rounds appended, so the sum is the length expected now. In
        // the second round of 10000 characters, left is 5904 and the length must be 10000 - 5904 +
        // 4096 = 8192.
        if (text.getCount() != count - left + n) return STATUS_FAILURE;  // no memory
        left -= n;
    }
    // The target is first touched here, after the last chunk has arrived, so each failure return
    // above leaves its old text in place.
    static_cast<String*>(instance.instance)->set(text);
    return STATUS_SUCCESS;
}

// --- Name ---

Status NameDescriptor::get(Instance const& instance, Instance const& value) const
{
    if (instance.instance == nullptr) return STATUS_FAILURE;
    Name const& source = *static_cast<Name const*>(instance.instance);
    if (isValueA(value, unique())) {
        *static_cast<Name*>(value.instance) = source;
        return STATUS_SUCCESS;
    }
    // A String destination has its content replaced by the Name's text, not extended.
    if (isValueA(value, StringDescriptor::unique())) {
        static_cast<String*>(value.instance)->set(source.toString());
        return STATUS_SUCCESS;
    }
    return STATUS_FAILURE;
}

Status NameDescriptor::set(Instance const& instance, Instance const& value) const
{
    if (instance.instance == nullptr) return STATUS_FAILURE;
    Name& target = *static_cast<Name*>(instance.instance);
    if (isValueA(value, unique())) {
        target = *static_cast<Name const*>(value.instance);
        return STATUS_SUCCESS;
    }
    if (isValueA(value, StringDescriptor::unique())) {
        // Text goes through a new Name, and this branch has no refusal: whatever the text, empty
        // included, the method reports success.
        target = Name(*static_cast<String const*>(value.instance));
        return STATUS_SUCCESS;
    }
    return STATUS_FAILURE;
}

// --- Guid ---

Status GuidDescriptor::get(Instance const& instance, Instance const& value) const
{
    if (instance.instance == nullptr) return STATUS_FAILURE;
    Guid const& source = *static_cast<Guid const*>(instance.instance);
    if (isValueA(value, unique())) {
        Guid& target = *static_cast<Guid*>(value.instance);
        // Both members are copied together, since notNull qualifies uuid; copying one alone would
        // leave the destination with a state the source never had.
        target.uuid = source.uuid;
        target.notNull = source.notNull;
        return STATUS_SUCCESS;
    }
    if (isValueA(value, StringDescriptor::unique())) {
        String& text = *static_cast<String*>(value.instance);
        // Emptied first so that the destination ends up with the Guid's text alone, whatever it
        // held before.
        text.setEmpty();
        valueToString(source, text);
        return STATUS_SUCCESS;
    }
    return STATUS_FAILURE;
}

Status GuidDescriptor::set(Instance const& instance, Instance const& value) const
{
    if (instance.instance == nullptr) return STATUS_FAILURE;
    Guid& target = *static_cast<Guid*>(instance.instance);
    if (isValueA(value, unique())) {
        Guid const& source = *static_cast<Guid const*>(value.instance);
        target.uuid = source.uuid;
        target.notNull = source.notNull;
        return STATUS_SUCCESS;
    }
    if (isValueA(value, StringDescriptor::unique())) {
        String const& text = *static_cast<String const*>(value.instance);
        // Empty text is accepted but changes nothing: the Guid keeps its present value and the
        // caller sees success. Assigning empty text therefore does not clear a Guid.
        if (text.isEmpty()) return STATUS_SUCCESS;
        // Only the 8-4-4-4-12 hex form; anything else leaves the Guid as it was.
        return stringToValue(text, target) ? STATUS_SUCCESS : STATUS_FAILURE;
    }
    return STATUS_FAILURE;
}

// --- Path ---

Status PathDescriptor::get(Instance const& instance, Instance const& value) const
{
    if (instance.instance == nullptr) return STATUS_FAILURE;
    // Path and String have separate descriptors, so both are tested by name. Either one makes the
    // String cast below valid, because Path derives from String.
    if (!isValueA(value, unique()) && !isValueA(value, StringDescriptor::unique())) return STATUS_FAILURE;
    // Path is a String; both destinations take the text.
    static_cast<String*>(value.instance)->set(*static_cast<Path const*>(instance.instance));
    return STATUS_SUCCESS;
}

Status PathDescriptor::set(Instance const& instance, Instance const& value) const
{
    if (instance.instance == nullptr) return STATUS_FAILURE;
    if (!isValueA(value, unique()) && !isValueA(value, StringDescriptor::unique())) return STATUS_FAILURE;
    Path& target = *static_cast<Path*>(instance.instance);
    // The qualified call uses String's own set for the plain text copy. The separators are
    // rewritten afterwards in the target, so the source keeps its backslashes. Path sources take
    // the same route, since a Path can still hold backslashes put there by other means.
    target.String::set(*static_cast<String const*>(value.instance));
    rewriteSeparators(target);
    return STATUS_SUCCESS;
}

// --- DateTime ---

Status DateTimeDescriptor::get(Instance const& instance, Instance const& value) const
{
    if (instance.instance == nullptr) return STATUS_FAILURE;
    DateTime const& source = *static_cast<DateTime const*>(instance.instance);
    if (isValueA(value, unique())) {
        *static_cast<DateTime*>(value.instance) = source;
        return STATUS_SUCCESS;
    }
    if (isValueA(value, StringDescriptor::unique())) {
        String& text = *static_cast<String*>(value.instance);
        // As with Guid, the old content is dropped so that only the date's text remains.
        text.setEmpty();
        source.toString(text);
        return STATUS_SUCCESS;
    }
    return STATUS_FAILURE;
}

Status DateTimeDescriptor::set(Instance const& instance, Instance const& value) const
{
    if (instance.instance == nullptr) return STATUS_FAILURE;
    DateTime& target = *static_cast<DateTime*>(instance.instance);
    if (isValueA(value, unique())) {
        target = *static_cast<DateTime const*>(value.instance);
        return STATUS_SUCCESS;
    }
    if (isValueA(value, StringDescriptor::unique())) {
        String const& text = *static_cast<String const*>(value.instance);
        // Empty text leaves the DateTime as it is and still reports success, the same rule as for
        // Guid.
        if (text.isEmpty()) return STATUS_SUCCESS;
        // DateTime's own parser decides which texts are valid; its yes or no becomes the status.
        return target.set(text) ? STATUS_SUCCESS : STATUS_FAILURE;
    }
    return STATUS_FAILURE;
}
