// Damaged version 5 MAT files: an element whose tags claim more than the file holds (the element
// itself, its dimensions, its name, a field inside it, a compressed element's header or the shape
// it inflates to) is refused by name before matio sizes anything from it, and under a cap on the
// address space, so no claim can be allocated either. Intact files, plain and compressed, still
// read.
#include <matio.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdint>
#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "formats_fixture.h"
#include "json_test_classes.h"
#include "outside_reader.h"
#include "framework/formats/FormatLimits.h"
#include "framework/formats/MatFileDecoder.h"
#include "framework/formats/MatioFile.h"
#include "framework/formats/Serializer.h"
#include "framework/reflection/tests/log_capture.h"
#include "system/File.h"

#if defined(__SANITIZE_ADDRESS__)
#define MAT_DAMAGE_CAP 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(memory_sanitizer) || __has_feature(thread_sanitizer)
#define MAT_DAMAGE_CAP 0
#endif
#endif
#ifndef MAT_DAMAGE_CAP
#define MAT_DAMAGE_CAP 1
#endif

namespace {

// Offsets in the first top-level element (at 128) of a file this system writes: the element's
// byte count, the dimensions' byte count, the columns and the name's tag.
size_t const kElementCount = 132;
size_t const kDimsCount = 156;
size_t const kColumns = 164;
size_t const kNameTag = 168;

void put32(std::string& bytes, size_t at, U32 value) { std::memcpy(&bytes[at], &value, 4); }
U32 get32(std::string const& bytes, size_t at) {
    U32 v = 0;
    std::memcpy(&v, bytes.data() + at, 4);
    return v;
}

// The offset of the first field's matrix in a structure written at 128.
size_t firstField(std::string const& bytes) {
    size_t at = kNameTag;
    U32 w0 = get32(bytes, at);
    at += (w0 >> 16) != 0 ? 8 : 8 + ((get32(bytes, at + 4) + 7) & ~7u);
    at += 8;  // the field name length, a small element
    return at + 8 + ((get32(bytes, at + 4) + 7) & ~7u);
}

// The first element (header kept) compressed into a miCOMPRESSED element.
std::string compressedFrom(std::string const& plain) {
    U32 count = get32(plain, kElementCount);
    uLongf size = compressBound(8 + count);
    std::string deflated(size, '\0');
    if (compress2(reinterpret_cast<Bytef*>(&deflated[0]), &size, reinterpret_cast<Bytef const*>(plain.data() + 128),
                  8 + count, 6) != Z_OK)
        return std::string();
    std::string out = plain.substr(0, 128);
    out.append(8, '\0');
    put32(out, 128, 15);
    put32(out, 132, static_cast<U32>(size));
    out.append(deflated.data(), size);
    return out;
}

void append32(std::string& out, U32 v) { out.append(reinterpret_cast<char const*>(&v), 4); }

// A file of one structure "s" of the given dimensions with one field "a" and no field values
// (what an empty shape holds), behind the header of `model`.
std::string structureOf(std::string const& model, std::vector<U32> const& dims) {
    std::string m;
    append32(m, 6);
    append32(m, 8);
    append32(m, 2);
    append32(m, 0);
    append32(m, 5);
    append32(m, static_cast<U32>(4 * dims.size()));
    for (U32 d : dims) append32(m, d);
    if (dims.size() % 2 != 0) append32(m, 0);
    append32(m, 0x00010001);  // the name "s", a small element
    m.append("s\0\0\0", 4);
    append32(m, 0x00040005);  // field names of 8 bytes
    append32(m, 8);
    append32(m, 1);
    append32(m, 8);
    m.append("a\0\0\0\0\0\0\0", 8);
    std::string out = model.substr(0, 128);
    append32(out, 14);
    append32(out, static_cast<U32>(m.size()));
    return out + m;
}

// A cell matrix element (tag included) of the given dimensions, an empty name and `content`.
std::string cellElement(std::vector<U32> const& dims, std::string const& content) {
    std::string m;
    append32(m, 6);
    append32(m, 8);
    append32(m, 1);
    append32(m, 0);
    append32(m, 5);
    append32(m, static_cast<U32>(4 * dims.size()));
    for (U32 d : dims) append32(m, d);
    if (dims.size() % 2 != 0) append32(m, 0);
    append32(m, 1);  // an empty name
    append32(m, 0);
    m += content;
    std::string out;
    append32(out, 14);
    append32(out, static_cast<U32>(m.size()));
    return out + m;
}

// The offset of the field name length's tag in a structure written at 128.
size_t fieldNameLength(std::string const& bytes) {
    U32 w0 = get32(bytes, kNameTag);
    return kNameTag + ((w0 >> 16) != 0 ? 8 : 8 + ((get32(bytes, kNameTag + 4) + 7) & ~7u));
}

// A 1x1 structure "s" whose one field `field` holds `inner` (which it then owns); null when the
// library refuses it.
matvar_t* structHolding(char const* field, matvar_t* inner) {
    char const* names[] = {field};
    size_t one[2] = {1, 1};
    matvar_t* s = Mat_VarCreateStruct("s", 2, one, names, 1);
    if (s != nullptr) Mat_VarSetStructFieldByName(s, field, 0, inner);
    return s;
}

class MatDamageTest : public ::testing::Test {
protected:
    void SetUp() override {
        registerJsonTestClasses();
        ASSERT_FALSE(mDir.path.empty());
    }
    void TearDown() override {
        for (int i = mObjects.getCount() - 1; i >= 0; --i) mObjects[i]->getDescriptor()->deleteInstance(mObjects[i]);
    }
    Path file(char const* name) const { return Path(mDir.file(name).c_str()); }
    std::string bytesOf(Path const& path) {
        String all = readFile(path);
        return std::string(all.getBegin(), static_cast<size_t>(all.getCount()));
    }
    void put(Path const& path, std::string const& bytes) {
        writeFile(path, String(bytes.data(), static_cast<int>(bytes.size())));
    }

    // The tree the serializer writes: a structure with a class, fields, lists and links.
    std::string treeFile() {
        Serializer serializer;
        serializer.setFormat(Serializer::Format::MATLAB);
        Path path = file("tree.mat");
        if (serializer.saveIntoFile(makeInteropTree(mRoot, mObjects), path, nullptr) != STATUS_SUCCESS)
            return std::string();
        return bytesOf(path);
    }

    // A 1 x 1050 double row "P_11" written through the MAT wrapper.
    std::string rowFile() {
        Path path = file("row.mat");
        {
            Matio::File f;
            if (f.open(path, Matio::FileModes::WRITE) != STATUS_SUCCESS) return std::string();
            List<double> values;
            for (int i = 0; i < 1050; ++i) values.pushBackItem(0.5 * i);
            Matio::Variable* v = f.createVariable(String("P_11"), values);
            bool saved = v != nullptr && v->save() == STATUS_SUCCESS;
            delete v;
            if (!saved) return std::string();
        }
        return bytesOf(path);
    }

    // A text "t" of 24 characters written through the MAT wrapper.
    std::string textFile() {
        Path path = file("text.mat");
        {
            Matio::File f;
            if (f.open(path, Matio::FileModes::WRITE) != STATUS_SUCCESS) return std::string();
            Matio::Variable* v = f.createVariable(String("t"), String("twenty-four characters.."));
            bool saved = v != nullptr && v->save() == STATUS_SUCCESS;
            delete v;
            if (!saved) return std::string();
        }
        return bytesOf(path);
    }

    TempFolder mDir;
    Objects mRoot;
    List<Object*> mObjects;
};

// Runs `body` in a child whose address space is capped some 512 MB above this process's, and
// gives its exit code (-1 when it died). Sanitizers reserve far more than that: no cap there.
int underCap(std::function<int()> const& body) {
    pid_t child = fork();
    if (child < 0) return -1;
    if (child == 0) {
#if MAT_DAMAGE_CAP
        rlimit cap{};
        long pages = 0;
        if (std::FILE* statm = std::fopen("/proc/self/statm", "r")) {
            if (std::fscanf(statm, "%ld", &pages) != 1) pages = 0;
            std::fclose(statm);
        }
        cap.rlim_cur = cap.rlim_max = static_cast<rlim_t>(pages) * sysconf(_SC_PAGESIZE) + (512ul << 20);
        if (pages > 0) setrlimit(RLIMIT_AS, &cap);
#endif
        _exit(body());
    }
    int status = 0;
    if (waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

TEST_F(MatDamageTest, ElementsThatClaimMoreThanTheFileHoldsAreRefusedByName) {
    std::string const tree = treeFile();
    std::string const row = rowFile();
    std::string const text = textFile();
    ASSERT_EQ(24u, get32(text, kColumns));
    ASSERT_GT(tree.size(), 400u);
    ASSERT_GT(row.size(), 8400u);
    ASSERT_EQ(14u, get32(tree, 128)) << "the serializer writes plain matrices";
    ASSERT_EQ(1050u, get32(row, kColumns));
    size_t const field = firstField(tree);
    ASSERT_EQ(14u, get32(tree, field));

    struct Case {
        char const* what;
        std::function<std::string()> make;
        char const* reason;  // in the damage message
    };
    std::vector<Case> cases = {
        {"element claims more than remains",
         [&] { std::string b = tree; put32(b, kElementCount, static_cast<U32>(b.size() - 136 + 8)); return b; },
         "the element at byte 128 claims"},
        {"element count near 4 GB",
         [&] { std::string b = tree; put32(b, kElementCount, 0xfffffff8u); return b; },
         "the element at byte 128 claims"},
        {"dimensions count is text (a 3.8 GB rank)",
         [&] { std::string b = tree; std::memcpy(&b[kDimsCount], "\x08\x00or", 4); return b; }, "its dimensions claim"},
        {"name length too big",
         [&] {
             std::string b = tree;
             put32(b, kNameTag, 1);
             put32(b, kNameTag + 4, 0x7ffffff8u);
             return b;
         },
         "its array name claims"},
        {"a field's dimensions count too big",
         [&] { std::string b = tree; put32(b, field + 28, 0x40000000u); return b; }, "its dimensions claim"},
        {"a field claims more than its structure holds",
         [&] { std::string b = tree; put32(b, field + 4, 0x10000000u); return b; }, "its cell or field claims"},
        {"a structure of 2^31 elements",
         [&] { std::string b = tree; put32(b, kColumns, 0x7fffffffu); return b; }, "fields need more than"},
        {"dimensions whose product overflows before a zero",
         [&] { return structureOf(tree, {0x10000, 0x10000, 0x10000, 0x10000, 0}); }, "dimensions overflow"},
        {"a text of 2.4 G characters in 24 bytes",
         [&] { std::string b = text; put32(b, kColumns, 0x8f000001u); return b; }, "values need more than"},
        {"an empty top-level matrix before bytes that read as a header",
         [&] { std::string b = tree; put32(b, kElementCount, 0); return b; }, "an empty matrix"},
        {"name of another type than text (matio reads it otherwise)",
         [&] { std::string b = tree; put32(b, kNameTag, 0x1200); put32(b, kNameTag + 4, 0x73); return b; },
         "its array name is of type 4608"},
        {"a text whose data tag is missing",
         [&] {
             std::string b = structureOf(tree, {1, 0});
             put32(b, 144, 4);  // a char of the header alone: flags, dimensions, name
             put32(b, 132, 16 + 16 + 8);
             return b.substr(0, 136 + 40) + tree.substr(128);
         },
         "the matrix ends before its real part"},
        {"a class matio reads only partly (a function handle)",
         [&] { std::string b = tree; put32(b, 144, 16); return b; }, "its class 16 is not one"},
        {"array flags of 26 bytes (matio reads 8)",
         [&] { std::string b = tree; put32(b, 140, 26); return b; }, "its array flags hold 26 bytes"},
        {"a top-level matrix not padded to 8 bytes",
         [&] { std::string b = row + std::string(4, '\0'); put32(b, kElementCount, get32(b, kElementCount) + 4); return b; },
         "not padded to 8"},
        {"a top-level element of another type than a matrix",
         [&] { std::string b = tree; put32(b, 128, 5); return b; }, "is of type 5, not a matrix"},
        {"a small element of more than 4 bytes",
         [&] { std::string b = text; put32(b, kNameTag, 0x00080001); return b; }, "is a small element of 8 bytes"},
        {"dimensions of 7 bytes",
         [&] { std::string b = row; put32(b, kDimsCount, 7); return b; }, "its dimensions hold 7 bytes"},
        {"a field name length of 2 bytes",
         [&] { std::string b = tree; put32(b, fieldNameLength(b), 0x00020005); return b; },
         "a count is shorter than 4 bytes"},
        {"a field name length as a full element (matio reads its byte count as the length)",
         [&] {
             std::string b = tree;
             size_t const at = fieldNameLength(b);
             std::string full(16, '\0');
             put32(full, 0, 5);
             put32(full, 4, 8);
             put32(full, 8, get32(b, at + 4));
             put32(full, 12, 0x2d000001u);  // read by matio as the names' tag: 750 MB of names
             b.replace(at, 8, full);
             put32(b, kElementCount, get32(b, kElementCount) + 8);
             return b;
         },
         "its field name length is not a small element"},
        {"a field that is not a matrix",
         [&] { std::string b = tree; put32(b, field, 5); return b; }, "a cell or field is not a matrix"},
        {"a field not padded to 8 bytes",
         [&] { std::string b = tree; put32(b, field + 4, get32(b, field + 4) + 4); return b; },
         "a cell or field is not padded to 8 bytes"},
        {"2^28 cells in a few bytes",
         [&] { return tree.substr(0, 128) + cellElement({1, 0x10000000}, std::string()); }, "cells need more than"},
        {"cells nested 70 deep",
         [&] {
             std::string inner(8, '\0');
             put32(inner, 0, 14);  // the innermost an empty matrix
             for (int i = 0; i < 70; ++i) inner = cellElement({1, 1}, inner);
             return tree.substr(0, 128) + inner;
         },
         "matrices nest deeper than 64"},
        {"compressed element that holds no matrix",
         [&] { std::string b = row; put32(b, 128, 5); return compressedFrom(b); }, "compressed but holds no matrix"},
        {"element cut inside its tag", [&] { return tree.substr(0, 128 + 4); }, "cut inside its tag"},
        {"compressed element claims more than remains",
         [&] { std::string b = compressedFrom(row); put32(b, kElementCount, get32(b, kElementCount) + 64); return b; },
         "the element at byte 128 claims"},
        {"compressed stream damaged",
         [&] { std::string b = compressedFrom(row); b[128 + 8 + 2] = '\xff'; return b; }, "does not inflate"},
        {"compressed dimensions count too big",
         [&] { std::string b = row; put32(b, kDimsCount, 0x726f0008u); return compressedFrom(b); },
         "its dimensions claim"},
        {"compressed shape needs more than 1032 times the stored bytes",
         [&] { std::string b = row; put32(b, kColumns, 0x7fffffffu); return compressedFrom(b); },
         "values need more than"},
        {"compressed matrix claims more than 1032 times the stored bytes",
         [&] {
             std::string b = compressedFrom(row);
             std::string inner = row.substr(128, 8);
             put32(inner, 4, 0x7ffffff8u);
             uLongf size = compressBound(8);
             std::string deflated(size, '\0');
             compress2(reinterpret_cast<Bytef*>(&deflated[0]), &size, reinterpret_cast<Bytef const*>(inner.data()), 8,
                       6);
             b.resize(136);
             put32(b, kElementCount, static_cast<U32>(size));
             return b + deflated.substr(0, size);
         },
         "inflates to a matrix of"},
    };
    Path path = file("damaged.mat");
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        std::string bytes = c.make();
        ASSERT_GT(bytes.size(), 128u);
        put(path, bytes);
        int code = underCap([&] {
            LogCapture log;
            RecordingTranslator recorder;
            if (Decoder::parse(path, &recorder, String("mat")) != STATUS_FAILURE) return 1;
            if (log.count(("Damaged MAT file " + mDir.file("damaged.mat")).c_str()) != 1) return 2;
            if (log.count(c.reason) != 1) return 3;
            Matio::File f;
            if (f.open(path, Matio::FileModes::READ) != STATUS_SUCCESS) return 4;
            Matio::Variable* v = f.getNextVar();
            bool refused = v == nullptr && f.isDamaged();
            delete v;
            return refused ? 0 : 5;
        });
        EXPECT_EQ(0, code) << "1: parsed, 2: not named, 3: other reason, 4: not opened, 5: variable given, -1: died";
    }

    // The intact files read, plain and compressed alike, under the same cap.
    struct Good {
        char const* what;
        std::string bytes;
    } goods[] = {{"tree", tree},
                 {"row", row},
                 {"compressed row", compressedFrom(row)},
                 {"text", text},
                 {"empty structure of four dimensions", structureOf(tree, {0x10000, 0x10000, 0, 0x10000})}};
    for (Good const& g : goods) {
        SCOPED_TRACE(g.what);
        put(path, g.bytes);
        int code = underCap([&] {
            Matio::File f;
            if (f.open(path, Matio::FileModes::READ) != STATUS_SUCCESS) return 1;
            Matio::Variable* v = f.getNextVar();
            if (v == nullptr || f.isDamaged()) return 2;
            bool row = v->getName() == "P_11";
            double x = 0;
            bool read = !row || (v->getArrayNumber(1049, x) == STATUS_SUCCESS && x == 524.5);
            delete v;
            if (!read) return 3;
            Matio::Variable* after = f.getNextVar();
            bool end = after == nullptr && !f.isDamaged();
            delete after;
            return end || !row ? 0 : 4;
        });
        EXPECT_EQ(0, code);
    }
    put(path, tree);
    RecordingTranslator recorder;
    EXPECT_EQ(STATUS_SUCCESS, Decoder::parse(path, &recorder, String("mat")));
    EXPECT_TRUE(recorder.completed);
    EXPECT_GT(recorder.events.getCount(), 10);
}

// A text marked complex, its characters stored as 32-bit numbers, has no text to give (matio
// leaves its data empty while it counts bytes); the fuzzer's seed of it is the fixture.
TEST_F(MatDamageTest, ComplexTextGivesNoText) {
    Path path((std::string(TAVO_TEST_DIR) + "../../fuzz/corpus/mat_decoder_fuzz/complex_text.mat").c_str());
    ASSERT_TRUE(FileSystem::fileExists(path));
    {
        Matio::File f;
        ASSERT_EQ(STATUS_SUCCESS, f.open(path, Matio::FileModes::READ));
        for (Matio::Variable* v = f.getNextVar(); v != nullptr; v = f.getNextVar()) {
            Matio::VarVarsEnumerable fields(v);
            Matio::Variable* field = nullptr;
            while (fields.getNext(field)) {
                String text;
                if (field != nullptr && field->getDataType() == Matio::VariableTypes::String) {
                    EXPECT_EQ(STATUS_FAILURE, field->getData(text)) << toStd(field->getName());
                }
                delete field;
            }
            delete v;
        }
    }
    RecordingTranslator recorder;
    Decoder::parse(path, &recorder, String("mat"));
}

// A structure array without fields stores nothing for its elements: millions of them in a small
// file are refused from the header instead of being walked one by one.
TEST_F(MatDamageTest, FieldlessStructureArrayOfMillionsIsRefusedFromItsHeader) {
    Path path = file("empty.mat");
    struct Case {
        size_t elements;
        bool nested;  // the fieldless structure is the only field of a top-level one
        bool readable;
    } cases[] = {{1, false, true}, {4000000, false, false}, {1, true, true}, {4000000, true, false}};
    for (Case const& c : cases) {
        SCOPED_TRACE(std::to_string(c.elements) + (c.nested ? " nested" : " at the top level"));
        mat_t* mat = Mat_CreateVer(path.get(), nullptr, MAT_FT_MAT5);
        ASSERT_NE(nullptr, mat);
        size_t dims[2] = {1, c.elements};
        matvar_t* s = Mat_VarCreateStruct(c.nested ? "inner" : "s", 2, dims, nullptr, 0);
        ASSERT_NE(nullptr, s);
        if (c.nested) {
            s = structHolding("inner", s);
            ASSERT_NE(nullptr, s);
        }
        EXPECT_EQ(0, Mat_VarWrite(mat, s, MAT_COMPRESSION_NONE));
        Mat_VarFree(s);
        Mat_Close(mat);
        {
            Matio::File f;
            ASSERT_EQ(STATUS_SUCCESS, f.open(path, Matio::FileModes::READ));
            Matio::Variable* v = f.getNextVar();
            // Refused from its tags (nested) or read as unreadable from its shape (top level).
            EXPECT_EQ(c.readable, v != nullptr && !v->unreadable);
            delete v;
        }
        RecordingTranslator recorder;
        Decoder::parse(path, &recorder, String("mat"));
        EXPECT_LT(recorder.events.getCount(), 10) << "the elements are not walked";
    }
}

// A compressed element of zeros inflates a thousandfold within the ratio bound: a vector, or the
// same as a structure's field, that would inflate past the bound is refused from its compressed
// header, at once, by its byte and size; under a larger bound the same file reads.
TEST_F(MatDamageTest, AnElementThatWouldInflatePastTheBoundIsRefusedBeforeItIsInflated) {
    size_t const n = 1000000;  // 8 MB of doubles
    std::vector<double> zeros(n, 0.0);
    size_t dims[2] = {1, n};
    struct Case {
        char const* what;
        bool inStructure;
    } cases[] = {{"vector", false}, {"structure field", true}};
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        Path path = file(c.inStructure ? "field_bomb.mat" : "vector_bomb.mat");
        mat_t* mat = Mat_CreateVer(path.get(), nullptr, MAT_FT_MAT5);
        ASSERT_NE(nullptr, mat);
        matvar_t* vector = Mat_VarCreate(c.inStructure ? "v" : "P_11", MAT_C_DOUBLE, MAT_T_DOUBLE, 2, dims, zeros.data(),
                                         MAT_F_DONT_COPY_DATA);
        ASSERT_NE(nullptr, vector);
        if (c.inStructure) {
            matvar_t* s = structHolding("v", vector);
            ASSERT_NE(nullptr, s);
            EXPECT_EQ(0, Mat_VarWrite(mat, s, MAT_COMPRESSION_ZLIB));
            Mat_VarFree(s);
        } else {
            EXPECT_EQ(0, Mat_VarWrite(mat, vector, MAT_COMPRESSION_ZLIB));
            Mat_VarFree(vector);
        }
        Mat_Close(mat);
        ASSERT_LT(bytesOf(path).size(), 64u * 1024) << "a bomb: kilobytes of file";

        FormatLimits::setInflatedElementBytes(U64(1) << 20);
        auto begin = std::chrono::steady_clock::now();
        {
            LogCapture log;
            Matio::File f;
            ASSERT_EQ(STATUS_SUCCESS, f.open(path, Matio::FileModes::READ));
            EXPECT_EQ(nullptr, f.getNextVar());
            EXPECT_TRUE(f.isDamaged());
            RecordingTranslator recorder;
            EXPECT_EQ(STATUS_FAILURE, Decoder::parse(path, &recorder, String("mat")));
            std::string message = "Damaged MAT file " + std::string(path.get()) + ": the element at byte 128 would inflate to ";
            EXPECT_GE(log.count(message.c_str()), 1);
        }
        EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(1));
        FormatLimits::setInflatedElementBytes(FormatLimits::kDefaultInflatedElementBytes);
        Matio::File f;
        ASSERT_EQ(STATUS_SUCCESS, f.open(path, Matio::FileModes::READ));
        Matio::Variable* v = f.getNextVar();
        EXPECT_NE(nullptr, v) << "under the default bound the file reads";
        delete v;
    }
}

// A matrix yields a bounded number of items (values, cells, structure fields): the element bound
// over the 8 bytes the least item takes. A shape past it is refused from its tags, by the
// element's byte, before matio allocates anything for it, however few bytes each item takes in
// the file; under the default bound the same files read.
TEST_F(MatDamageTest, AMatrixOfMoreItemsThanTheBoundIsRefusedFromItsTags) {
    std::string const header = rowFile().substr(0, 128);
    ASSERT_EQ(header.size(), 128u);
    U32 const n = 140000;  // above the 131072 items of a 1 MB element bound
    std::string emptyParts;
    for (U32 i = 0; i < n; ++i) {
        append32(emptyParts, 14);
        append32(emptyParts, 0);
    }
    std::string structure = structureOf(header, {1, n}) + emptyParts;
    put32(structure, kElementCount, static_cast<U32>(structure.size() - 136));
    std::string values;
    {
        Path path = file("int8.mat");
        std::vector<signed char> ones(n, 1);
        size_t dims[2] = {1, n};
        mat_t* mat = Mat_CreateVer(path.get(), nullptr, MAT_FT_MAT5);
        ASSERT_NE(nullptr, mat);
        matvar_t* v = Mat_VarCreate("P_11", MAT_C_INT8, MAT_T_INT8, 2, dims, ones.data(), MAT_F_DONT_COPY_DATA);
        ASSERT_NE(nullptr, v);
        EXPECT_EQ(0, Mat_VarWrite(mat, v, MAT_COMPRESSION_NONE));
        Mat_VarFree(v);
        Mat_Close(mat);
        values = bytesOf(path);
    }
    struct Case {
        char const* what;
        std::string bytes;
    } cases[] = {
        {"values", values},
        {"cells", header + cellElement({1, n}, emptyParts)},
        {"structure fields", structure},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        Path path = file("items.mat");
        put(path, c.bytes);
        FormatLimits::setInflatedElementBytes(U64(1) << 20);
        {
            LogCapture log;
            Matio::File f;
            ASSERT_EQ(STATUS_SUCCESS, f.open(path, Matio::FileModes::READ));
            EXPECT_EQ(nullptr, f.getNextVar());
            EXPECT_TRUE(f.isDamaged());
            RecordingTranslator recorder;
            EXPECT_EQ(STATUS_FAILURE, Decoder::parse(path, &recorder, String("mat")));
            std::string message = "Damaged MAT file " + std::string(path.get()) + ": the element at byte 128: its shape would yield " +
                                  std::to_string(n) + " " + c.what + ", more than the bound of 131072 items for one element";
            EXPECT_GE(log.count(message.c_str()), 1);
        }
        FormatLimits::setInflatedElementBytes(FormatLimits::kDefaultInflatedElementBytes);
        Matio::File f;
        ASSERT_EQ(STATUS_SUCCESS, f.open(path, Matio::FileModes::READ));
        Matio::Variable* v = f.getNextVar();
        EXPECT_NE(nullptr, v) << "under the default bound the file reads";
        EXPECT_FALSE(f.isDamaged());
        delete v;
    }
}

}  // namespace

// A header with a version 5 endian indicator whose version word, read in that order, is not
// version 5 is read by the library as version 4: its bytes must meet the version 4 checks (the
// fuzzer's file made the library size a 1.7 GB matrix from the header's text).
TEST_F(MatDamageTest, AHeaderThatIsNotVersion5ForTheLibraryMeetsTheVersion4Checks) {
    std::string b(128, ' ');
    const char text[] = "\xe8\x03\x00\x00" "AB 5.0 MAT-file, Platform";
    b.replace(0, sizeof text - 1, text, sizeof text - 1);
    b[124] = '\x00';
    b[125] = '\x01';
    b[126] = 'M';
    b[127] = 'I';  // big-endian: the version word reads 0x0001
    b += std::string("\x0e\x00\x00\x00\x01\x00\x00\x00\x01\x00\xdb\xf9\x7e\x6a\xbc\x74\x93\x3f", 18);
    Path path = file("not_version5.mat");
    put(path, b);
    LogCapture log;
    RecordingTranslator recorder;
    EXPECT_EQ(STATUS_FAILURE, Decoder::parse(path, &recorder, String("mat")));
    EXPECT_EQ(1, log.count(("Damaged MAT file " + mDir.file("not_version5.mat")).c_str()));
    EXPECT_EQ(1, log.count("version 4 matrix headers do not fit"));
}
