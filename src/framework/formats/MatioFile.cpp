#include "framework/formats/MatioFile.h"

#include "framework/formats/FormatLimits.h"
#include "framework/formats/MatItemBound.h"

#include <matio.h>
#include <zlib.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "system/File.h"
#include "system/Log.h"

namespace Matio {

namespace {

bool isArrayShape(matvar_t const* v) {
    if (v->rank >= 3) return true;
    if (v->rank == 2) return v->dims[0] > 1 || v->dims[1] > 1;
    if (v->rank == 1) return v->dims[0] > 1;
    return false;
}

// Elements of a row, column or matrix as the int the accessors index with; 0 for other ranks and
// for shapes whose count does not fit (such a variable is unreadable anyway, see below).
int elementCount(matvar_t const* v) {
    size_t n = 0;
    if (v->rank == 2) {
        if (__builtin_mul_overflow(v->dims[0], v->dims[1], &n)) return 0;
    } else if (v->rank == 1) {
        n = v->dims[0];
    }
    return n <= static_cast<size_t>(INT32_MAX) ? static_cast<int>(n) : 0;
}

// The fewest bytes of file the variable's data takes, saturating: a number or character takes its
// stored width in a version 4 file and at least a byte in a version 5 one (which may store numbers
// in a narrower type), a cell a tag, every structure element a tag a field (and a byte when it
// has no fields: the format stores nothing for those, but millions of them are no document's and
// would be walked one by one); a compressed variable may be deflated up to 1032 times.
U64 leastDataBytes(_mat_t* file, matvar_t* v) {
    if (v->rank <= 0) return 0;
    U64 n = 1;
    for (int i = 0; i < v->rank; ++i)
        if (__builtin_mul_overflow(n, static_cast<U64>(v->dims[i]), &n)) return UINT64_MAX;
    U64 per = 1;
    if (Mat_GetVersion(file) == MAT_FT_MAT4 && Mat_SizeOf(v->data_type) > 0) per = Mat_SizeOf(v->data_type);
    unsigned fields = v->class_type == MAT_C_STRUCT ? Mat_VarGetNumberOfFields(v) : 0;
    if (v->class_type == MAT_C_STRUCT) per = fields > 0 ? 8ull * fields : 1;
    else if (v->class_type == MAT_C_CELL) per = 8;
    else if (v->class_type == MAT_C_SPARSE) per = 0;
    if (v->isComplex) per *= 2;
    if (__builtin_mul_overflow(n, per, &n)) return UINT64_MAX;
    return v->compression == MAT_COMPRESSION_NONE ? n : n / 1032;
}

bool isNumericClass(int c) { return c >= MAT_C_DOUBLE && c <= MAT_C_UINT64; }

// The 128-byte header of a version 5 (or 7.3) file: text, subsystem offset, version, endian mark.
bool hasVersion5Header(char const* path) {
    std::FILE* f = std::fopen(path, "rb");
    if (f == nullptr) return false;
    unsigned char h[128];
    bool whole = std::fread(h, sizeof h, 1, f) == 1;
    std::fclose(f);
    if (!whole || !((h[126] == 'I' && h[127] == 'M') || (h[126] == 'M' && h[127] == 'I'))) return false;
    // The library takes the file for version 5 only when the version word, read in the order the
    // indicator names, is 0x0100 (0x0200 is version 7.3); any other file it reads as version 4.
    const unsigned version = h[126] == 'I' ? h[124] | h[125] << 8 : h[124] << 8 | h[125];
    return version == 0x0100 || version == 0x0200;
}

// The endian indicator of a version 5 header: "MI" as written by a big-endian machine.
bool headerIsBigEndian(char const* path) {
    std::FILE* f = std::fopen(path, "rb");
    if (f == nullptr) return false;
    unsigned char h[128];
    bool whole = std::fread(h, sizeof h, 1, f) == 1;
    std::fclose(f);
    return whole && h[126] == 'M' && h[127] == 'I';
}

// Every matrix header of a version 4 file holds a valid type, flags and name, and its data lies
// inside the file: a damaged header is refused before matio reads (and sizes) anything from it.
bool version4HeadersFit(char const* path, U64 size) {
    std::FILE* f = std::fopen(path, "rb");
    if (f == nullptr) return false;
    U64 at = 0;
    bool ok = true;
    while (ok && at < size) {
        unsigned char raw[20];
        if (size - at < sizeof raw || std::fseek(f, static_cast<long>(at), SEEK_SET) != 0 ||
            std::fread(raw, sizeof raw, 1, f) != 1) {
            ok = false;
            break;
        }
        U32 w[5];
        for (int i = 0; i < 5; ++i) w[i] = raw[4 * i] | raw[4 * i + 1] << 8 | raw[4 * i + 2] << 16 | U32(raw[4 * i + 3]) << 24;
        if (w[0] >= 1000) {
            // Read big-endian: the type word names its own byte order.
            for (int i = 0; i < 5; ++i)
                w[i] = U32(raw[4 * i]) << 24 | raw[4 * i + 1] << 16 | raw[4 * i + 2] << 8 | raw[4 * i + 3];
            if (w[0] < 1000 || w[0] >= 2000) {
                ok = false;
                break;
            }
        }
        U32 type = w[0] % 1000, o = type / 100, p = type / 10 % 10, t = type % 10;
        static U64 const width[6] = {8, 4, 4, 2, 2, 1};
        if (o != 0 || p > 5 || t > 2 || w[3] > 1 || w[4] < 1 || w[1] > 0x7fffffffu || w[2] > 0x7fffffffu) {
            ok = false;
            break;
        }
        U64 data = static_cast<U64>(w[1]) * w[2] * width[p] * (w[3] ? 2 : 1);
        U64 need = sizeof raw + static_cast<U64>(w[4]) + data;
        if (need > size - at) {
            ok = false;
            break;
        }
        at += need;
    }
    std::fclose(f);
    return ok;
}

// A structure from a damaged file can have fields without names or without data; matio's lookups
// would read through them.
bool isUsableStructure(matvar_t* v) {
    if (v == nullptr || v->class_type != MAT_C_STRUCT) return false;
    unsigned n = Mat_VarGetNumberOfFields(v);
    if (n == 0) return true;
    char* const* names = Mat_VarGetStructFieldnames(v);
    if (names == nullptr || v->data == nullptr) return false;
    for (unsigned i = 0; i < n; ++i)
        if (names[i] == nullptr) return false;
    size_t elements = v->data_size > 0 ? v->nbytes / static_cast<size_t>(v->data_size) : 0;
    return elements >= static_cast<size_t>(n) * static_cast<size_t>(elementCount(v));
}

// The data of a variable read from a file comes on demand, once: a failed load is not retried.
Status ensureData(Variable& var) {
    matvar_t* v = var.handle;
    if (v == nullptr || var.unreadable) return STATUS_FAILURE;
    if (v->data != nullptr) return STATUS_SUCCESS;
    if (var.fileHandle == nullptr || Mat_VarReadDataAll(var.fileHandle, v) != 0) {
        var.unreadable = true;
        return STATUS_FAILURE;
    }
    return STATUS_SUCCESS;
}

// A wrapper over a part of `owner` (a field, element or cell): bounded by the same file.
Variable* partOf(Variable const& owner, matvar_t* part, bool destroyable) {
    Variable* w = part ? new (std::nothrow) Variable(owner.fileHandle, part, destroyable) : nullptr;
    if (w != nullptr) w->fileBytes = owner.fileBytes;
    return w;
}

void appendUtf8(::String& out, U32 cp) {
    if (cp < 0x80) {
        out.append(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.append(static_cast<char>(0xc0 | (cp >> 6)));
        out.append(static_cast<char>(0x80 | (cp & 0x3f)));
    } else if (cp < 0x10000) {
        out.append(static_cast<char>(0xe0 | (cp >> 12)));
        out.append(static_cast<char>(0x80 | ((cp >> 6) & 0x3f)));
        out.append(static_cast<char>(0x80 | (cp & 0x3f)));
    } else {
        out.append(static_cast<char>(0xf0 | (cp >> 18)));
        out.append(static_cast<char>(0x80 | ((cp >> 12) & 0x3f)));
        out.append(static_cast<char>(0x80 | ((cp >> 6) & 0x3f)));
        out.append(static_cast<char>(0x80 | (cp & 0x3f)));
    }
}

// The text as valid UTF-8 and its count of characters. A byte that does not start a valid
// sequence stands for itself (Latin-1).
void toValidUtf8(::String const& text, ::String& out, size_t& characters) {
    characters = 0;
    unsigned char const* s = reinterpret_cast<unsigned char const*>(text.getBegin());
    int n = text.getCount();
    for (int i = 0; i < n;) {
        U32 cp = s[i];
        int extra = cp < 0x80 ? 0 : cp < 0xc2 ? -1 : cp < 0xe0 ? 1 : cp < 0xf0 ? 2 : cp < 0xf5 ? 3 : -1;
        bool valid = extra >= 0 && i + extra < n;
        U32 value = extra == 3 ? cp & 7 : extra == 2 ? cp & 15 : extra == 1 ? cp & 31 : cp;
        for (int k = 1; valid && k <= extra; ++k) {
            if ((s[i + k] & 0xc0) != 0x80) valid = false;
            else value = (value << 6) | (s[i + k] & 0x3f);
        }
        if (valid && ((extra == 2 && (value < 0x800 || (value >= 0xd800 && value < 0xe000))) ||
                      (extra == 3 && (value < 0x10000 || value > 0x10ffff))))
            valid = false;
        ++characters;
        if (!valid) {
            appendUtf8(out, cp);
            ++i;
            continue;
        }
        out.append(reinterpret_cast<char const*>(s + i), extra + 1);
        i += extra + 1;
    }
}

matvar_t* makeVar(::String const& name, matio_classes c, matio_types t, size_t rows, size_t columns, void* data,
                  int options) {
    size_t dims[2] = {rows, columns};
    return Mat_VarCreate(name.get(), c, t, 2, dims, data, options);
}

template <class T>
void formatFirst(void const* data, char const* format, ::String& text) {
    T value;
    std::memcpy(&value, data, sizeof(T));
    char buffer[64];
    std::snprintf(buffer, sizeof(buffer), format, value);
    text = buffer;
}

// --- element checks ---
// matio sizes its allocations from the tags of an element (dimensions, name, fields, cells) as it
// reads them; a damaged tag would make it ask for gigabytes. Each top-level element is walked
// here first, over the same tags, and refused when one claims more than what holds it.

// Deflate expands at most 1032 times: a compressed element inflates to no more than this many
// bytes per stored byte, so a larger claim cannot be data of this file.
U64 const kMostInflation = 1032;
// Matrices nest no deeper in a file this system reads (its decoder stops far earlier); deeper is
// damage, refused before matio recurses over it.
int const kMostNesting = 64;

int const kMiInt8 = 1;
int const kMiInt32 = 5;
int const kMiUint32 = 6;
int const kMiMatrix = 14;
int const kMiCompressed = 15;
int const kClassCell = 1;
int const kClassStruct = 2;
int const kClassObject = 3;
int const kClassSparse = 5;

U32 wordOf(unsigned char const* p, bool bigEndian) {
    return bigEndian ? U32(p[0]) << 24 | U32(p[1]) << 16 | U32(p[2]) << 8 | p[3]
                     : U32(p[3]) << 24 | U32(p[2]) << 16 | U32(p[1]) << 8 | p[0];
}

U64 padded8(U64 n) { return (n + 7) & ~static_cast<U64>(7); }

// The bytes of one element in order: straight from the file, or inflated from a compressed one
// (never more than `limit` bytes of output).
class ElementBytes {
public:
    ElementBytes(std::FILE* f, U64 at, U64 length, bool inflated, U64 limit)
        : file(f), left(length), inflating(inflated), outLimit(limit) {
        ok = std::fseek(f, static_cast<long>(at), SEEK_SET) == 0;
        if (inflating) {
            std::memset(&z, 0, sizeof z);
            ok = ok && inflateInit(&z) == Z_OK;
            zReady = ok;
        }
    }
    ~ElementBytes() {
        if (zReady) inflateEnd(&z);
    }
    ElementBytes(ElementBytes const&) = delete;
    ElementBytes& operator=(ElementBytes const&) = delete;

    bool read(unsigned char* out, U64 n) {
        if (!ok) return false;
        if (!inflating) {
            if (n > left || (n > 0 && std::fread(out, static_cast<size_t>(n), 1, file) != 1)) return ok = false;
            left -= n;
            return true;
        }
        if (n > outLimit - produced) return ok = false;
        z.next_out = out;
        z.avail_out = static_cast<uInt>(n);
        while (z.avail_out > 0) {
            if (z.avail_in == 0) {
                size_t want = left < sizeof in ? static_cast<size_t>(left) : sizeof in;
                if (want == 0 || std::fread(in, want, 1, file) != 1) return ok = false;
                left -= want;
                z.next_in = in;
                z.avail_in = static_cast<uInt>(want);
            }
            int r = ::inflate(&z, Z_NO_FLUSH);
            if (r != Z_OK && !(r == Z_STREAM_END && z.avail_out == 0)) return ok = false;
        }
        produced += n;
        return true;
    }

    bool skip(U64 n) {
        if (!ok) return false;
        if (!inflating) {
            if (n > left || std::fseek(file, static_cast<long>(n), SEEK_CUR) != 0) return ok = false;
            left -= n;
            return true;
        }
        unsigned char scratch[4096];
        while (n > 0) {
            U64 part = n < sizeof scratch ? n : sizeof scratch;
            if (!read(scratch, part)) return false;
            n -= part;
        }
        return true;
    }

private:
    std::FILE* file;
    U64 left;
    bool inflating;
    U64 outLimit;
    U64 produced = 0;
    bool ok = true;
    bool zReady = false;
    z_stream z;
    unsigned char in[4096];
};

// A walk over one element's tags; `why` says what was refused.
struct TagWalk {
    ElementBytes& bytes;
    bool bigEndian;
    std::string why;
    // The element's bytes still free to stand for elements of structures without fields.
    U64 fieldlessBytes = 0;

    U32 word(unsigned char const* p) const { return wordOf(p, bigEndian); }

    bool refuse(std::string const& text) {
        if (why.empty()) why = text;
        return false;
    }

    // One sub-element's tag within the `left` bytes of its matrix: its type, byte count and
    // (for a small data element) its up to 4 bytes of data; `left` drops by the tag.
    // A header sub-element must be of the type `expected` (0: any): matio reads one of another
    // type differently, and the walk would no longer follow what matio reads.
    bool tag(char const* what, U64& left, U32& type, U64& count, bool& small, unsigned char data[4],
             U32 expected = 0) {
        unsigned char raw[8];
        if (left < 8 || !bytes.read(raw, 8)) return refuse(std::string("the matrix ends before its ") + what);
        left -= 8;
        U32 w0 = word(raw), w1 = word(raw + 4);
        small = (w0 >> 16) != 0;
        if (small) {
            type = w0 & 0xffff;
            count = w0 >> 16;
            std::memcpy(data, raw + 4, 4);
            if (count > 4)
                return refuse(std::string("its ") + what + " is a small element of " + std::to_string(count) +
                              " bytes");
        } else {
            type = w0;
            count = w1;
        }
        if (expected != 0 && type != expected)
            return refuse(std::string("its ") + what + " is of type " + std::to_string(type) + ", not " +
                          std::to_string(expected));
        if (small) return true;
        if (count > left)
            return refuse(std::string("its ") + what + " claims " + std::to_string(count) + " bytes, " +
                          std::to_string(left) + " remain in the matrix");
        return true;
    }

    // Skips the data of a sub-element (padding included where the matrix still has it).
    bool skipData(U64& left, U64 count, bool small) {
        if (small) return true;
        U64 n = padded8(count) < left ? padded8(count) : left;
        left -= n;
        return bytes.skip(n) || refuse("the file ends inside the matrix");
    }

    // Skips the rest of a sub-element of `count` bytes whose first `consumed` were read.
    bool skipPadding(U64& left, U64 count, U64 consumed) {
        U64 rest = padded8(count) - consumed;
        if (rest > left) rest = left;
        left -= rest;
        return bytes.skip(rest) || refuse("the file ends inside the matrix");
    }

    bool readInt32(U64& left, U32 count, bool small, unsigned char const* smallData, U32& value) {
        if (count < 4) return refuse("a count is shorter than 4 bytes");
        if (small) {
            value = word(smallData);
            return true;
        }
        unsigned char raw[4];
        if (!bytes.read(raw, 4)) return refuse("the file ends inside the matrix");
        value = word(raw);
        left -= 4;
        return skipPadding(left, count, 4);
    }

    // A matrix's content of `length` bytes, read to its end when `toEnd`. `checkValues` bounds
    // the values its shape claims by the bytes that hold them (matio sizes a field's or a
    // compressed variable's data from its shape as it reads the header).
    bool matrix(U64 length, bool checkValues, int depth, bool toEnd) {
        if (length == 0) return true;  // an empty matrix
        if (depth > kMostNesting)
            return refuse("matrices nest deeper than " + std::to_string(kMostNesting) + " levels");
        U64 left = length;
        if (!content(left, checkValues, depth)) return false;
        return !toEnd || bytes.skip(left) || refuse("the file ends inside the matrix");
    }

    bool content(U64& left, bool checkValues, int depth) {
        U32 type = 0;
        U64 count = 0;
        bool small = false;
        unsigned char data[4];
        // Array flags: the class is the low byte of the first word.
        if (!tag("array flags", left, type, count, small, data, kMiUint32)) return false;
        // matio reads 8 bytes of flags whatever the count says: any other count desynchronises.
        if (small || count != 8) return refuse("its array flags hold " + std::to_string(count) + " bytes, not 8");
        unsigned char flags[8];
        if (!bytes.read(flags, 8)) return refuse("the file ends inside the matrix");
        left -= 8;
        if (!skipPadding(left, count, 8)) return false;
        U32 matClass = word(flags) & 0xff;
        // Function handles, opaque and unknown classes: matio reads them only partly (leaking what
        // it allocated), and no document of this system holds them.
        if (matClass == 0 || matClass > 15)
            return refuse("its class " + std::to_string(matClass) + " is not one this reader reads");
        bool complex = (word(flags) & 0x800) != 0;
        // Dimensions: their product bounds what the cells, fields and data claim.
        if (!tag("dimensions", left, type, count, small, data, kMiInt32)) return false;
        if (count % 4 != 0) return refuse("its dimensions hold " + std::to_string(count) + " bytes, not whole numbers");
        // matio's count goes wrong once a partial product overflows, even when a later zero
        // dimension would empty the shape: such dimensions are damage whatever follows.
        U64 elements = 1;
        bool overflow = false;
        U64 const dimsCount = count / 4;
        for (U64 i = 0; i < dimsCount; ++i) {
            unsigned char raw[4];
            if (small) std::memcpy(raw, data + 4 * i, 4);
            else if (!bytes.read(raw, 4)) return refuse("the file ends inside the matrix");
            if (!overflow && __builtin_mul_overflow(elements, static_cast<U64>(word(raw)), &elements)) overflow = true;
        }
        if (overflow) return refuse("its " + std::to_string(dimsCount) + " dimensions overflow their product");
        if (!small) {
            left -= dimsCount * 4;
            if (!skipPadding(left, count, dimsCount * 4)) return false;
        }
        if (dimsCount == 0) elements = 0;
        if (!tag("array name", left, type, count, small, data, kMiInt8) || !skipData(left, count, small)) return false;
        if (matClass == kClassStruct || matClass == kClassObject) {
            if (matClass == kClassObject) {
                if (!tag("class name", left, type, count, small, data, kMiInt8) || !skipData(left, count, small))
                    return false;
            }
            U32 nameLength = 0;
            if (!tag("field name length", left, type, count, small, data, kMiInt32)) return false;
            // Written as one small element; matio reads a full one's byte count as the length and
            // the value's bytes as the field names' tag, which this walk would not follow.
            if (!small) return refuse("its field name length is not a small element");
            if (!readInt32(left, static_cast<U32>(count), small, data, nameLength)) return false;
            if (!tag("field names", left, type, count, small, data, kMiInt8)) return false;
            U64 fields = nameLength > 0 ? count / nameLength : 0;
            if (!skipData(left, count, small)) return false;
            // The format stores nothing for the elements of a structure without fields, yet each is
            // a level the reader walks: a nested one's take a byte of the element each, as a
            // top-level one's take a byte of the file (leastDataBytes).
            if (depth > 0 && fields == 0 && elements > 0) {
                if (elements > fieldlessBytes)
                    return refuse(std::to_string(elements) + " elements without fields need more than the " +
                                  std::to_string(fieldlessBytes) + " bytes of the element left for them");
                fieldlessBytes -= elements;
            }
            U64 parts = 0;
            if (__builtin_mul_overflow(elements, fields, &parts) || parts > left / 8)
                return refuse(std::to_string(elements) + " elements of " + std::to_string(fields) +
                              " fields need more than the " + std::to_string(left) + " bytes left");
            if (std::string why = MatItemBound::refusal(parts, "structure fields"); !why.empty()) return refuse(why);
            return nested(left, parts, depth);
        }
        if (matClass == kClassCell) {
            if (elements > left / 8)
                return refuse(std::to_string(elements) + " cells need more than the " + std::to_string(left) +
                              " bytes left");
            if (std::string why = MatItemBound::refusal(elements, "cells"); !why.empty()) return refuse(why);
            return nested(left, elements, depth);
        }
        bool values = matClass == 4 || (matClass >= 6 && matClass <= 15);
        if (matClass == kClassSparse) {
            // Row indices, column starts, real and imaginary parts: each within the matrix.
            for (int part = 0; part < (complex ? 4 : 3) && left > 0; ++part)
                if (!tag("sparse part", left, type, count, small, data) || !skipData(left, count, small))
                    return false;
            return true;
        }
        if (!values) return true;
        // A value takes at least a byte (a narrower stored type is widened on reading). matio
        // reads a text with its header, so a text's shape is bounded at the top level too.
        if ((checkValues || matClass == 4) && elements > 0) {
            U64 least = 0;
            if (__builtin_mul_overflow(elements, complex ? 2u : 1u, &least) || least > left)
                return refuse(std::to_string(elements) + " values need more than the " + std::to_string(left) +
                              " bytes left");
        }
        // More values than the matrix holds bytes: left to the data check (unreadable, before any is read).
        if (std::string why = elements <= left ? MatItemBound::refusal(elements, "values") : std::string(); !why.empty())
            return refuse(why);
        // The data's tags are there even for an empty shape: matio reads a text's from whatever
        // follows the matrix when they are missing.
        for (int part = 0; part < (complex ? 2 : 1); ++part)
            if (!tag(part == 0 ? "real part" : "imaginary part", left, type, count, small, data) ||
                !skipData(left, count, small))
                return false;
        return true;
    }

    // `parts` matrices (cells or field values) inside the `left` bytes of their matrix.
    bool nested(U64& left, U64 parts, int depth) {
        for (U64 i = 0; i < parts; ++i) {
            U32 type = 0;
            U64 count = 0;
            bool small = false;
            unsigned char data[4];
            if (!tag("cell or field", left, type, count, small, data)) return false;
            if (small || type != kMiMatrix) return refuse("a cell or field is not a matrix");
            if (count % 8 != 0) return refuse("a cell or field is not padded to 8 bytes");
            if (!matrix(count, true, depth + 1, true)) return false;
            left -= count;
        }
        return true;
    }
};

// Checks the top-level element at `at` of a file of `size` bytes and gives the offset of the one
// after it; the reason it is refused, or empty.
std::string checkElement(std::FILE* f, U64 size, U64 at, bool bigEndian, U64& next) {
    std::string where = "the element at byte " + std::to_string(at);
    unsigned char raw[8];
    if (size - at < 8) return where + " is cut inside its tag";
    if (std::fseek(f, static_cast<long>(at), SEEK_SET) != 0 || std::fread(raw, 8, 1, f) != 1)
        return where + " cannot be read";
    U32 type = wordOf(raw, bigEndian);
    U64 count = wordOf(raw + 4, bigEndian);
    U64 left = size - at - 8;
    if (type != kMiMatrix && type != kMiCompressed)
        return where + " is of type " + std::to_string(type) + ", not a matrix";
    if (count > left)
        return where + " claims " + std::to_string(count) + " bytes, " + std::to_string(left) + " remain";
    // An empty matrix stands only for an empty cell or field; matio reads a top-level one's
    // header from the bytes after it.
    if (type == kMiMatrix && count == 0) return where + " is an empty matrix, without a header";
    if (type == kMiMatrix) {
        if (count % 8 != 0) return where + " claims " + std::to_string(count) + " bytes, not padded to 8";
        next = at + 8 + count;
        ElementBytes bytes(f, at + 8, count, false, 0);
        TagWalk walk{bytes, bigEndian, std::string(), count};
        if (!walk.matrix(count, false, 0, false)) return where + ": " + walk.why;
        return std::string();
    }
    next = at + 8 + count;
    U64 limit = 0;
    if (__builtin_mul_overflow(count, kMostInflation, &limit)) limit = UINT64_MAX;
    ElementBytes bytes(f, at + 8, count, true, limit);
    TagWalk walk{bytes, bigEndian, std::string(), count};
    unsigned char inner[8];
    if (!bytes.read(inner, 8)) return where + " is compressed but does not inflate to a tag";
    U32 innerType = wordOf(inner, bigEndian);
    U64 innerCount = wordOf(inner + 4, bigEndian);
    if (innerType != kMiMatrix || innerCount == 0) return where + " is compressed but holds no matrix";
    if (innerCount > limit - 8)
        return where + " inflates to a matrix of " + std::to_string(innerCount) + " bytes, more than " +
               std::to_string(kMostInflation) + " times its " + std::to_string(count) + " bytes";
    // What an element may inflate to is bounded before any of it is inflated: a thousandfold run
    // of zeros passes the ratio bound and would take gigabytes and minutes.
    U64 const bound = FormatLimits::inflatedElementBytes();
    if (innerCount > bound - 8 || bound < 8)
        return where + " would inflate to " + std::to_string(innerCount + 8) + " bytes, more than the bound of " +
               std::to_string(bound) + " bytes for one element";
    // Only the header is inflated: the data comes later, bounded by the shape checked here.
    if (!walk.matrix(innerCount, true, 0, false)) return where + " (compressed): " + walk.why;
    return std::string();
}

// A closed version 5 file holds its 128-byte header and `expected` whole top-level elements
// that end at its last byte.
bool holdsWholeElements(Path const& path, int expected) {
    std::FILE* f = std::fopen(path.get(), "rb");
    if (f == nullptr) return false;
    unsigned char h[128];
    bool ok = std::fread(h, sizeof h, 1, f) == 1 &&
              ((h[126] == 'I' && h[127] == 'M') || (h[126] == 'M' && h[127] == 'I')) &&
              std::fseek(f, 0, SEEK_END) == 0;
    long end = ok ? std::ftell(f) : -1;
    bool big = h[126] == 'M';
    U64 size = end > 0 ? static_cast<U64>(end) : 0;
    U64 at = 128;
    int elements = 0;
    while (ok && at < size) {
        unsigned char raw[8];
        ok = size - at >= 8 && std::fseek(f, static_cast<long>(at), SEEK_SET) == 0 && std::fread(raw, 8, 1, f) == 1;
        U64 count = ok ? wordOf(raw + 4, big) : 0;
        ok = ok && count <= size - at - 8;
        at += 8 + count;
        ++elements;
    }
    std::fclose(f);
    return ok && end >= 128 && at == size && elements == expected;
}

}  // namespace

// --- File ---

Status File::open(Path const& file, FileModes::Type mode) {
    close();
    int access = mode == FileModes::READ ? MAT_ACC_RDONLY : MAT_ACC_RDWR;
    bool exists = FileSystem::fileExists(file);
    if (exists && mode == FileModes::WRITE) {
        Status deleted = FileSystem::deleteFile(file);
        if (deleted != STATUS_SUCCESS)
            return Log::report(deleted, "FileSystem::deleteFile(file)",
                               "Status Matio::File::open(const Path &, Matio::FileModes::Type)", "File", 20);
        exists = false;
    }
    size = 0;
    damage.setEmpty();
    nextElement = 0;
    if (mode == FileModes::READ) {
        // A FIFO, a device, a folder or an oversize file would block or exhaust the reader: the
        // checked open refuses it by name before the library sees it.
        ::File measured;
        if (measured.openStartup(file) != STATUS_SUCCESS) return STATUS_FAILURE;
        size = measured.getSize();
        // matio takes a file without the version 5 header for version 4 and sizes its first
        // matrix from it while it opens: such a file's headers are checked first.
        bool version5 = hasVersion5Header(file.get());
        if (!version5 && !version4HeadersFit(file.get(), size)) {
            path = file;
            refuseDamage("its version 4 matrix headers do not fit in its " + std::to_string(size) + " bytes");
            return Log::report(STATUS_FAILURE, damage, nullptr);
        }
        handle = Mat_Open(file.get(), access);
        // Version 7.3 files are read by another path of matio: only version 5 elements are walked.
        if (handle != nullptr && version5 && Mat_GetVersion(handle) == MAT_FT_MAT5) {
            path = file;
            nextElement = 128;
            bigEndian = headerIsBigEndian(file.get());
        }
    } else if (exists) {
        ::File measured;
        if (measured.open(file, ::File::Mode::READ) == STATUS_SUCCESS) size = measured.getSize();
        handle = Mat_Open(file.get(), access);
    } else {
        FileSystem::createFolder(file.getParent());
        handle = Mat_CreateVer(file.get(), nullptr, MAT_FT_MAT5);
        path = file;
        created = handle != nullptr;
        saved = 0;
    }
    return handle != nullptr ? STATUS_SUCCESS : STATUS_FAILURE;
}

Status File::close() {
    if (handle == nullptr) return STATUS_SUCCESS;
    bool closed = Mat_Close(handle) == 0;
    handle = nullptr;
    // matio does not report a buffered write that failed (a full disk): a file it created must
    // hold its header and every variable saved into it, whole, up to its last byte.
    if (closed && created) closed = holdsWholeElements(path, saved);
    created = false;
    saved = 0;
    return closed ? STATUS_SUCCESS : STATUS_FAILURE;
}

Variable* File::getNextVar() {
    if (handle == nullptr || isDamaged()) return nullptr;
    bool expected = false;
    if (nextElement > 0 && nextElement < size) {
        std::FILE* f = std::fopen(path.get(), "rb");
        U64 next = 0;
        std::string why = f != nullptr ? checkElement(f, size, nextElement, bigEndian, next) : "it cannot be opened again";
        if (f != nullptr) std::fclose(f);
        if (!why.empty()) return refuseDamage(why);
        nextElement = next;
        expected = true;
    }
    matvar_t* v = Mat_VarReadNextInfo(handle);
    // An element that passed the checks and still failed to read is damage too, not the end.
    if (v == nullptr) return expected ? refuseDamage("matio cannot read the element before byte " + std::to_string(nextElement)) : nullptr;
    Variable* wrapped = new (std::nothrow) Variable(handle, v, true);
    if (wrapped == nullptr) {
        Mat_VarFree(v);
        return nullptr;
    }
    // A shape the file cannot hold is damage: refused before any of its data is read.
    wrapped->fileBytes = size;
    if (size > 0 && leastDataBytes(handle, v) > size) wrapped->unreadable = true;
    return wrapped;
}

Variable* File::refuseDamage(std::string const& why) {
    damage = ::String::format("Damaged MAT file %0: %1", path, ::String(why.c_str()));
    return nullptr;
}

Variable* File::wrapNew(matvar_t* made) {
    if (made == nullptr) return nullptr;
    Variable* wrapped = new (std::nothrow) Variable(handle, made, true);
    if (wrapped == nullptr) Mat_VarFree(made);
    else wrapped->madeBy = this;
    return wrapped;
}

Variable* File::createVariable(::String const& name, ::String const& text) {
    // UTF-8 data with one column per character: what MAT readers decode as text.
    ::String utf8;
    size_t characters = 0;
    toValidUtf8(text, utf8, characters);
    char none = 0;
    return wrapNew(makeVar(name, MAT_C_CHAR, MAT_T_UTF8, 1, characters, utf8.isEmpty() ? &none : utf8.getBegin(), 0));
}

Variable* File::createVariable(::String const& name, double value) {
    return wrapNew(makeVar(name, MAT_C_DOUBLE, MAT_T_DOUBLE, 1, 1, &value, 0));
}

Variable* File::createVariable(::String const& name, List<double> const& values) {
    return createVariable(name, values, 1, values.getCount());
}

Variable* File::createVariable(::String const& name, List<double> const& values, int rows, int columns) {
    if (rows < 0 || columns < 0 || values.getCount() != rows * columns) return nullptr;
    double none = 0;
    void* data = values.getCount() > 0 ? const_cast<double*>(values.getBegin()) : &none;
    return wrapNew(makeVar(name, MAT_C_DOUBLE, MAT_T_DOUBLE, static_cast<size_t>(rows), static_cast<size_t>(columns),
                           data, 0));
}

Variable* File::createVariable(::String const& name, List<Variable*> const& fields) {
    int n = fields.getCount();
    List<matvar_t*> pointers;
    for (int i = 0; i < n; ++i)
        if (fields[i] == nullptr || fields[i]->handle == nullptr) return nullptr;
    for (int i = 0; i < n; ++i) pointers.pushBackItem(fields[i]->handle);
    pointers.pushBackItem(nullptr);
    Variable* made = wrapNew(makeVar(name, MAT_C_STRUCT, MAT_T_STRUCT, 1, 1, pointers.getBegin(), 0));
    // The structure owns its fields' matio variables only once it exists.
    if (made != nullptr)
        for (int i = 0; i < n; ++i) fields[i]->destroyable = false;
    return made;
}

Variable* File::createVariable(::String const& name, List<List<Variable*>> const& items) {
    int n = items.getCount();
    if (n == 0) return createVariable(name, List<Variable*>());
    List<Variable*> const& first = items[0];
    int k = first.getCount();
    if (k == 0 && n > 1) return nullptr;
    List<matvar_t*> pointers;
    for (int e = 0; e < n; ++e) {
        List<Variable*> const& element = items[e];
        if (element.getCount() != k) return nullptr;
        for (int f = 0; f < k; ++f) {
            Variable* field = element[f];
            if (field == nullptr || field->handle == nullptr || field->getName() != first[f]->getName())
                return nullptr;
            pointers.pushBackItem(field->handle);
        }
    }
    pointers.pushBackItem(nullptr);
    Variable* made =
        wrapNew(makeVar(name, MAT_C_STRUCT, MAT_T_STRUCT, 1, static_cast<size_t>(n), pointers.getBegin(), 0));
    if (made != nullptr)
        for (int e = 0; e < n; ++e)
            for (int f = 0; f < k; ++f) items[e][f]->destroyable = false;
    return made;
}

Variable* File::createCellVariable(::String const& name, List<Variable*> const& cells) {
    List<matvar_t*> pointers;
    for (int i = 0; i < cells.getCount(); ++i) {
        if (cells[i] == nullptr || cells[i]->handle == nullptr) return nullptr;
        pointers.pushBackItem(cells[i]->handle);
    }
    pointers.pushBackItem(nullptr);
    Variable* made =
        wrapNew(makeVar(name, MAT_C_CELL, MAT_T_CELL, 1, static_cast<size_t>(cells.getCount()), pointers.getBegin(), 0));
    if (made != nullptr)
        for (int i = 0; i < cells.getCount(); ++i) cells[i]->destroyable = false;
    return made;
}

namespace {
template <class T, class Make>
Variable* makeCells(File& file, ::String const& name, List<T> const& values, Make make) {
    List<Variable*> cells;
    bool ok = true;
    for (int i = 0; i < values.getCount() && ok; ++i) {
        Variable* cell = make(values[i]);
        if (cell == nullptr || cells.pushBackItem(cell) == nullptr) {
            delete cell;
            ok = false;
        }
    }
    Variable* made = ok ? file.createCellVariable(name, cells) : nullptr;
    for (int i = 0; i < cells.getCount(); ++i) delete cells[i];
    return made;
}
}  // namespace

Variable* File::createCellVariable(::String const& name, List<::String> const& texts) {
    return makeCells(*this, name, texts, [this](::String const& t) { return createVariable(::String(), t); });
}

Variable* File::createCellVariable(::String const& name, List<double> const& values) {
    return makeCells(*this, name, values, [this](double v) { return createVariable(::String(), v); });
}

Variable* File::createVariable(::String const& name, void* data, int matClass, int matType, int rows, int columns,
                               int options) {
    if (rows < 0 || columns < 0) return nullptr;
    return wrapNew(makeVar(name, static_cast<matio_classes>(matClass), static_cast<matio_types>(matType),
                           static_cast<size_t>(rows), static_cast<size_t>(columns), data, options));
}

// --- Variable ---

Variable::Variable(_mat_t* file, matvar_t* variable, bool owns)
    : fileHandle(file), handle(variable), destroyable(owns), type(VariableTypes::Unknown) {
    if (handle != nullptr && handle->name != nullptr) name = handle->name;
    setDataType();
}

Variable::~Variable() {
    if (elementShell && handle != nullptr) {
        // matio leaves a memory-conserving structure's pointer table alone.
        std::free(handle->data);
        handle->data = nullptr;
    }
    if (destroyable && handle != nullptr) Mat_VarFree(handle);
    handle = nullptr;
}

void Variable::setDataType() {
    type = VariableTypes::Unknown;
    if (handle == nullptr || handle->rank <= 0) return;
    bool array = isArrayShape(handle);
    int c = handle->class_type;
    if (c == MAT_C_CELL) type = array ? VariableTypes::CellArray : VariableTypes::Cell;
    else if (c == MAT_C_STRUCT) type = array ? VariableTypes::StructureArray : VariableTypes::Structure;
    else if (c == MAT_C_CHAR) type = VariableTypes::String;
    else if (isNumericClass(c)) type = array ? VariableTypes::DoubleArray : VariableTypes::Double;
}

int Variable::getStructFieldsCount() {
    return handle != nullptr ? static_cast<int>(Mat_VarGetNumberOfFields(handle)) : 0;
}

Variable* Variable::getStructField(::String const& fieldName) {
    if (handle == nullptr || handle->class_type != MAT_C_STRUCT || ensureData(*this) != STATUS_SUCCESS ||
        !isUsableStructure(handle) || elementCount(handle) == 0)
        return nullptr;
    matvar_t* field = Mat_VarGetStructField(handle, const_cast<char*>(fieldName.get()), MAT_BY_NAME, 0);
    return partOf(*this, field, false);
}

Variable* Variable::getStructField(int index) {
    if (handle == nullptr || handle->class_type != MAT_C_STRUCT || index < 0 ||
        ensureData(*this) != STATUS_SUCCESS || !isUsableStructure(handle) || elementCount(handle) == 0)
        return nullptr;
    int oneBased = index + 1;
    matvar_t* field = Mat_VarGetStructField(handle, &oneBased, MAT_BY_INDEX, 0);
    return partOf(*this, field, false);
}

int Variable::getArrayItemsCount() { return handle != nullptr ? elementCount(handle) : 0; }

Variable* Variable::getArrayItem(int index) {
    if (handle == nullptr || ensureData(*this) != STATUS_SUCCESS) return nullptr;
    if (type != VariableTypes::StructureArray || handle->rank != 2 || index < 0 || index >= elementCount(handle) ||
        !isUsableStructure(handle))
        return nullptr;
    int rows = static_cast<int>(handle->dims[0]);
    int start[2] = {index % rows, index / rows};
    int stride[2] = {1, 1};
    int edge[2] = {1, 1};
    // Fields not copied: the one-element shell refers to the array's fields, which it does not
    // free (matio marks it memory-conserving), so the wrapper frees the shell alone.
    matvar_t* element = Mat_VarGetStructs(handle, start, stride, edge, 0);
    if (element == nullptr) return nullptr;
    Variable* wrapped = partOf(*this, element, true);
    if (wrapped == nullptr) {
        Mat_VarFree(element);
        return nullptr;
    }
    wrapped->type = VariableTypes::Structure;
    wrapped->elementShell = true;
    return wrapped;
}

Variable* Variable::getCellItem(int index) {
    if (handle == nullptr || handle->class_type != MAT_C_CELL || ensureData(*this) != STATUS_SUCCESS ||
        index < 0 || index >= elementCount(handle))
        return nullptr;
    matvar_t* cell = Mat_VarGetCell(handle, index);
    return partOf(*this, cell, false);
}

Status Variable::getArrayNumber(int index, double& value) {
    if (handle == nullptr || handle->class_type != MAT_C_DOUBLE || handle->isComplex ||
        ensureData(*this) != STATUS_SUCCESS || index < 0 || index >= elementCount(handle) ||
        handle->data == nullptr)
        return STATUS_FAILURE;
    std::memcpy(&value, static_cast<char const*>(handle->data) + sizeof(double) * index, sizeof(value));
    return STATUS_SUCCESS;
}

Status Variable::getData(::String& text) {
    if (handle == nullptr || handle->class_type != MAT_C_CHAR || ensureData(*this) != STATUS_SUCCESS)
        return STATUS_FAILURE;
    // A damaged text can be marked complex, or count bytes matio left unread.
    if (handle->isComplex || (handle->data == nullptr && handle->nbytes > 0)) return STATUS_FAILURE;
    text.setEmpty();
    int size = handle->data_size;
    size_t n = size > 0 ? handle->nbytes / static_cast<size_t>(size) : 0;
    unsigned char const* bytes = static_cast<unsigned char const*>(handle->data);
    if (handle->data_type == MAT_T_UTF8 || size == 1) {
        text.append(reinterpret_cast<char const*>(bytes), static_cast<int>(handle->nbytes));
    } else if (size == 2) {
        for (size_t i = 0; i < n; ++i) {
            U16 unit;
            std::memcpy(&unit, bytes + 2 * i, 2);
            U32 cp = unit;
            if (unit >= 0xd800 && unit < 0xdc00 && i + 1 < n) {
                U16 low;
                std::memcpy(&low, bytes + 2 * (i + 1), 2);
                if (low >= 0xdc00 && low < 0xe000) {
                    cp = 0x10000 + ((static_cast<U32>(unit) - 0xd800) << 10) + (low - 0xdc00);
                    ++i;
                }
            }
            appendUtf8(text, cp);
        }
    } else if (size == 4) {
        for (size_t i = 0; i < n; ++i) {
            U32 cp;
            std::memcpy(&cp, bytes + 4 * i, 4);
            appendUtf8(text, cp <= 0x10ffff ? cp : 0xfffd);
        }
    } else {
        return STATUS_FAILURE;
    }
    return STATUS_SUCCESS;
}

Status Variable::getData(double& value) {
    if (handle == nullptr || handle->class_type != MAT_C_DOUBLE || ensureData(*this) != STATUS_SUCCESS)
        return STATUS_FAILURE;
    if (elementCount(handle) == 0 || handle->data == nullptr || handle->isComplex) {
        if (handle->isComplex && elementCount(handle) > 0) return STATUS_FAILURE;
        U64 bits = (static_cast<U64>(0x7FF00000u) << 32) | 0x80000001u;
        std::memcpy(&value, &bits, sizeof(value));
        return STATUS_SUCCESS;
    }
    std::memcpy(&value, handle->data, sizeof(value));
    return STATUS_SUCCESS;
}

Status Variable::getNumberText(::String& text) {
    if (handle == nullptr || !isNumericClass(handle->class_type) || handle->isComplex ||
        ensureData(*this) != STATUS_SUCCESS || elementCount(handle) == 0 || handle->data == nullptr)
        return STATUS_FAILURE;
    void const* d = handle->data;
    switch (handle->data_type) {
        case MAT_T_DOUBLE: {
            // A whole number within 64 bits in its digits: "%.17g" writes 10^17 as "1e+17", which
            // an item of a list of 64-bit integers cannot be read from.
            double value;
            std::memcpy(&value, d, sizeof(value));
            bool whole = value == std::floor(value) && std::fabs(value) < 18446744073709551616.0;
            formatFirst<double>(d, whole ? "%.0f" : "%.17g", text);
            break;
        }
        case MAT_T_SINGLE: formatFirst<float>(d, "%.9g", text); break;
        case MAT_T_INT8: formatFirst<int8_t>(d, "%d", text); break;
        case MAT_T_UINT8: formatFirst<uint8_t>(d, "%u", text); break;
        case MAT_T_INT16: formatFirst<int16_t>(d, "%d", text); break;
        case MAT_T_UINT16: formatFirst<uint16_t>(d, "%u", text); break;
        case MAT_T_INT32: formatFirst<int32_t>(d, "%d", text); break;
        case MAT_T_UINT32: formatFirst<uint32_t>(d, "%u", text); break;
        case MAT_T_INT64: formatFirst<long long>(d, "%lld", text); break;
        case MAT_T_UINT64: formatFirst<unsigned long long>(d, "%llu", text); break;
        default: return STATUS_FAILURE;
    }
    return STATUS_SUCCESS;
}

Status Variable::checkData() { return ensureData(*this); }

Status Variable::save() {
    if (fileHandle == nullptr || handle == nullptr) return STATUS_FAILURE;
    if (Mat_VarWrite(fileHandle, handle, MAT_COMPRESSION_NONE) != 0) return STATUS_FAILURE;
    if (madeBy != nullptr && madeBy->handle == fileHandle) ++madeBy->saved;
    return STATUS_SUCCESS;
}

// --- enumerables ---

bool FileVarsEnumerable::getNext(Variable*& item) {
    if (mFile == nullptr) return false;
    Variable* next = mFile->getNextVar();
    if (next == nullptr) return false;
    item = next;
    return true;
}

VarVarsEnumerable::VarVarsEnumerable(Variable* const& variable) : mVariable(variable), mIndex(0), mCount(0) {
    if (mVariable == nullptr) return;
    switch (mVariable->getDataType()) {
        case VariableTypes::Structure: mCount = mVariable->getStructFieldsCount(); break;
        case VariableTypes::DoubleArray:
        case VariableTypes::StringArray:
        case VariableTypes::StructureArray:
        case VariableTypes::CellArray: mCount = mVariable->getArrayItemsCount(); break;
        default: mCount = 0;
    }
}

bool VarVarsEnumerable::getNext(Variable*& item) {
    if (mVariable == nullptr || mIndex >= mCount) return false;
    if (mVariable->getDataType() == VariableTypes::Structure) item = mVariable->getStructField(mIndex);
    else item = mVariable->getArrayItem(mIndex);
    ++mIndex;
    // Data that failed to load fails every later item too: the walk ends there.
    if (item == nullptr && mVariable->unreadable) {
        mIndex = mCount;
        return false;
    }
    return true;
}

}  // namespace Matio
