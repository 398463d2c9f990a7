// The serializer's walk, checked through the text format: the worked example as golden files,
// field order, the context rules, and failures reported instead of swallowed.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <cerrno>

#include <atomic>
#include <csignal>
#include <thread>
#include <vector>

#include "formats_fixture.h"
#include "framework/reflection/tests/log_capture.h"
#include "framework/formats/Encoder.h"
#include "framework/formats/Serializer.h"
#include "framework/reflection/ClassDescriptor.h"
#include "framework/reflection/Context.h"
#include "framework/reflection/TypedAccessors.h"
#include "framework/descriptors/ListDescriptor.h"
#include "system/File.h"
#include "system/Posix.h"
#include "system/StringStream.h"

namespace {

// While set, every fsync and fdatasync of this process fails as an I/O error would (these
// definitions take the place of the C library's for the libraries too).
std::atomic<bool> gFailSyncs{false};

}  // namespace

extern "C" int fsync(int fd) {
    if (gFailSyncs) {
        errno = EIO;
        return -1;
    }
    return static_cast<int>(syscall(SYS_fsync, fd));
}

extern "C" int fdatasync(int fd) {
    if (gFailSyncs) {
        errno = EIO;
        return -1;
    }
    return static_cast<int>(syscall(SYS_fdatasync, fd));
}

namespace {

class SerializerTest : public ::testing::Test {
protected:
    void SetUp() override {
        target = makeTarget(root, "t1", 5);
        sample.count = 3;
        sample.name = "abc";
        sample.child.b = 2;
        sample.source = target;
        sample.tags.pushBackItem(String("x"));
        sample.tags.pushBackItem(String("y"));
        context.set(&root, String());
    }
    void TearDown() override { root.deleteObject(target); }

    String saveText(Instance const& value, Serializer& s, Context* ctx) {
        String out;
        StringStream stream(&out);
        EXPECT_EQ(s.save(value, static_cast<StreamProvider*>(&stream), ctx), STATUS_SUCCESS);
        return out;
    }
    Serializer textSerializer() {
        return Serializer();
    }

    Objects root{String("root")};
    Target* target = nullptr;
    Sample sample;
    Context context;
};

void useText(Serializer& s) {
    s.setFormat(Serializer::Format::TEXT);
    s.setNewLine(Serializer::NewLine::LINUX);
}

TEST_F(SerializerTest, WorkedExampleMatchesGoldenFiles) {
    struct Case {
        Serializer::LinkedObjects::Type mode;
        char const* golden;
    } cases[] = {
        {Serializer::LinkedObjects::EXPORT_LIST, "sample_export_list.tavo"},
        {Serializer::LinkedObjects::EXPORT_INLINE, "sample_export_inline.tavo"},
        {Serializer::LinkedObjects::DONT_EXPORT, "sample_dont_export.tavo"},
    };
    for (Case const& c : cases) {
        Serializer s;
        useText(s);
        s.setLinkedObjects(c.mode);
        String text = saveText(Instance(&sample, Sample::getClassDescriptor()), s, &context);
        EXPECT_EQ(String(text), readFile(goldenPath(c.golden))) << c.golden << ":\n" << text.get();
    }
}

TEST_F(SerializerTest, WindowsNewLinesAndNoIndentation) {
    Serializer s;
    s.setFormat(Serializer::Format::TEXT);
    s.setIndentation(Serializer::Indentation::NONE);
    String text = saveText(Instance(&sample, Sample::getClassDescriptor()), s, &context);
    EXPECT_TRUE(text.beginsWith("TAVO-1.0 Object\r\nSample {\r\ncount=3\r\n")) << text.get();
    EXPECT_FALSE(text.endsWith("\r\n"));
}

TEST_F(SerializerTest, SimpleValuesFirstSuperclassFieldsAfterOwnAndContextRules) {
    Holder holder;
    holder.parent = &root;
    holder.setName(Name("h"));
    holder.label = "L";
    holder.where = "//server/share";
    holder.cache = 7;
    holder.secret = "s3";
    holder.target = target;
    Serializer s;
    useText(s);
    s.setLinkedObjects(Serializer::LinkedObjects::DONT_EXPORT);
    // With a context (files): transient dropped, confidential kept.
    String withContext = saveText(Instance(&holder, holder.getDescriptor()), s, &context);
    EXPECT_EQ(withContext, readFile(goldenPath("holder_with_context.tavo"))) << withContext.get();
    // Without (network, text conversion): transient kept, confidential dropped.
    String without = saveText(Instance(&holder, holder.getDescriptor()), s, nullptr);
    EXPECT_NE(without.findIndexOfFirst(String("cache=7")), -1) << without.get();
    EXPECT_EQ(without.findIndexOfFirst(String("secret")), -1) << without.get();
    holder.unregisterFromRoot();
}

// Members are read in place only when nothing else decides their value: a getter's text wins
// over the member's, a virtual field is read through its getter, and the same types with and
// without getters sit side by side in one value and in a list.
struct Readings {
    static Descriptor const* getClassDescriptor() {
        static ClassDescriptorCache cache;
        return cache.get<Readings>("SerializerReadings", nullptr, [](GenericDescriptor<Readings>& d) {
            d.addField("label", &Readings::label);
            d.addField("shown", &Readings::shown).setCustomGetter(&Readings::readShown);
            d.addField("level", &Readings::level);
            d.addField("scaled", &Readings::scaled).setCustomGetter(&Readings::readScaled);
            d.addVirtualField<int>("total").setCustomGetter(&Readings::readTotal);
            d.addField("points", &Readings::points);
            d.addField("flags", &Readings::flags);
        });
    }
    Status readShown(String& out) const {
        out = "from getter";
        return STATUS_SUCCESS;
    }
    Status readScaled(double& out) const {
        out = scaled * 2;
        return STATUS_SUCCESS;
    }
    Status readTotal(int& out) const {
        out = 42;
        return STATUS_SUCCESS;
    }
    String label;
    String shown;
    double level = 0;
    double scaled = 0;
    List<double> points;
    List<bool> flags;
};

TEST(SerializerReads, GettersAndVirtualFieldsDecideTheTextMembersAreReadInPlace) {
    Readings r;
    r.label = "a \"quoted\" label";
    r.shown = "member text";
    r.level = 0.1;
    r.scaled = 1.25;
    for (double p : {1.5, -2.0, 1e-7, 1.0 / 3}) r.points.pushBackItem(p);
    r.flags.pushBackItem(true);
    r.flags.pushBackItem(false);
    Serializer s;
    s.setFormat(Serializer::Format::JSON_NOVERSION);
    s.setIndentation(Serializer::Indentation::NONE);
    String out;
    StringStream stream(&out);
    ASSERT_EQ(s.save(Instance(&r, Readings::getClassDescriptor()), static_cast<StreamProvider*>(&stream), nullptr),
              STATUS_SUCCESS);
    for (char const* expected : {"\"label\":\"a \\\"quoted\\\" label\"", "\"shown\":\"from getter\"",
                                 "\"level\":0.1", "\"scaled\":2.5", "\"total\":42",
                                 "\"points\":[1.5,-2,1e-07,0.3333333333333333]", "\"flags\":[true,false]"})
        EXPECT_NE(out.findIndexOfFirst(String(expected)), -1) << expected << " in " << out.get();
    EXPECT_EQ(out.findIndexOfFirst(String("member text")), -1) << out.get();
}

// A provider whose every page hand-back fails, as a full disk or a closed socket does.
class FailingStream : public StreamProvider {
public:
    bool canSeek() const override { return false; }
    S64 getSize() const override { return 0; }
    bool requestPage(U64, unsigned char*& page, unsigned char*& current, unsigned char*& end, bool) override {
        page = current = buffer;
        end = buffer + sizeof(buffer);
        return false;
    }
    Status returnPage(unsigned char*, bool) override { return STATUS_FAILURE; }
    Status returnPartialPage(unsigned char*, unsigned char*, bool) override { return STATUS_FAILURE; }
    unsigned char buffer[64];
};

TEST_F(SerializerTest, FailedWritesAreReportedNotSwallowed) {
    FailingStream failing;
    Serializer s;
    useText(s);
    EXPECT_EQ(s.save(Instance(&sample, Sample::getClassDescriptor()), static_cast<StreamProvider*>(&failing), &context),
              STATUS_FAILURE);
    EXPECT_EQ(s.save(Instance(&sample, Sample::getClassDescriptor()), static_cast<Encoder*>(nullptr), &context),
              STATUS_FAILURE);
    EXPECT_EQ(s.saveIntoFile(nullptr, Path("/tmp/never"), nullptr), STATUS_FAILURE);
    s.setFormat(Serializer::Format::MATLAB);
    String out;
    StringStream stream(&out);
    EXPECT_EQ(s.save(Instance(&sample, Sample::getClassDescriptor()), static_cast<StreamProvider*>(&stream), nullptr),
              STATUS_FAILURE);
    EXPECT_TRUE(out.isEmpty());
}

class TempFolder {
public:
    TempFolder() {
        char pattern[] = "/tmp/textfmt_XXXXXX";
        folder = Path(mkdtemp(pattern));
    }
    ~TempFolder() { Posix::deleteFolder(folder); }
    Path file(char const* name) const { return Path(folder + "/" + name); }
    Path folder;
};

TEST_F(SerializerTest, SaveReplacesTheFileOnlyWhenEveryWriteSucceeded) {
    TempFolder temp;
    Path target = temp.file("connections.tavo");
    writeFile(target, String("old content"));
    Serializer s;
    useText(s);
    ASSERT_EQ(s.save(Instance(&sample, Sample::getClassDescriptor()), target, &context), STATUS_SUCCESS);
    EXPECT_EQ(readFile(target), readFile(goldenPath("sample_export_list.tavo")));

    // A file-size limit makes the writes of a large document fail part way, like a full disk.
    writeFile(target, String("old content"));
    for (int i = 0; i < 2000; ++i) sample.tags.pushBackItem(String("a long enough list item to pass the limit"));
    struct rlimit saved;
    getrlimit(RLIMIT_FSIZE, &saved);
    struct rlimit small = saved;
    small.rlim_cur = 4096;
    void (*oldHandler)(int) = signal(SIGXFSZ, SIG_IGN);
    setrlimit(RLIMIT_FSIZE, &small);
    Status status = s.save(Instance(&sample, Sample::getClassDescriptor()), target, &context);
    setrlimit(RLIMIT_FSIZE, &saved);
    signal(SIGXFSZ, oldHandler);
    EXPECT_EQ(status, STATUS_FAILURE);
    EXPECT_EQ(readFile(target), String("old content"));
    // No temporary file is left beside it.
    int entries = 0;
    for (Tavo::Folder::Iterator it(temp.folder, Tavo::Folder::ALL); !it.isEnd(); it.next()) ++entries;
    EXPECT_EQ(entries, 1);

    // A whole document that cannot take the target's place (a folder holds the name) fails too.
    Path folder = temp.file("folder.tavo");
    ASSERT_EQ(FileSystem::createFolder(folder), STATUS_SUCCESS);
    writeFile(temp.file("folder.tavo/inside"), String("x"));
    EXPECT_EQ(s.save(Instance(&sample, Sample::getClassDescriptor()), folder, &context), STATUS_FAILURE);
    EXPECT_EQ(readFile(temp.file("folder.tavo/inside")), String("x"));
    entries = 0;
    for (Tavo::Folder::Iterator it(temp.folder, Tavo::Folder::ALL); !it.isEnd(); it.next()) ++entries;
    EXPECT_EQ(entries, 2) << "a temporary is left";
}

// A failed save says why: the step that failed and the system's reason, naming the file.
TEST_F(SerializerTest, AFailedSaveNamesTheFileTheStepAndTheReason) {
    TempFolder temp;
    Serializer s;
    useText(s);
    Path missing = temp.file("no/such/folder/x.tavo");
    Path folder = temp.file("folder.tavo");
    ASSERT_EQ(FileSystem::createFolder(folder), STATUS_SUCCESS);
    writeFile(temp.file("folder.tavo/inside"), String("x"));
    struct Case {
        Path target;
        std::string message;
    } cases[] = {
        {missing, "Cannot save " + std::string(missing.get()) + ": creating the temporary"},
        {missing, "(No such file or directory)"},
        {folder, "Cannot save " + std::string(folder.get()) + ": syncing and renaming the temporary over the target failed"},
    };
    for (Case const& c : cases) {
        LogCapture log;
        EXPECT_EQ(s.save(Instance(&sample, Sample::getClassDescriptor()), c.target, &context), STATUS_FAILURE);
        EXPECT_EQ(log.count(c.message.c_str()), 1) << c.message;
    }
}

// A disk that takes the bytes but refuses to push them to the disk (a sync fails, as on an I/O
// error) fails the save in the text and the MAT format, and the old file stays.
TEST_F(SerializerTest, SaveWhoseSyncFailsKeepsTheOldFile) {
    TempFolder temp;
    for (Serializer::Format::Type format : {Serializer::Format::TEXT, Serializer::Format::MATLAB}) {
        SCOPED_TRACE(static_cast<int>(format));
        Path target = temp.file("synced.tavo");
        writeFile(target, String("old content"));
        Serializer s;
        s.setFormat(format);
        gFailSyncs = true;
        Status status = s.save(Instance(&sample, Sample::getClassDescriptor()), target, &context);
        gFailSyncs = false;
        EXPECT_EQ(status, STATUS_FAILURE);
        EXPECT_EQ(readFile(target), String("old content"));
        int entries = 0;
        for (Tavo::Folder::Iterator it(temp.folder, Tavo::Folder::ALL); !it.isEnd(); it.next()) ++entries;
        EXPECT_EQ(entries, 1) << "a temporary is left";
        EXPECT_EQ(s.save(Instance(&sample, Sample::getClassDescriptor()), target, &context), STATUS_SUCCESS);
        EXPECT_NE(readFile(target), String("old content"));
    }
}

// Saves shared one temporary name per process, so two threads saving one file wrote into each
// other's temporary; and the new file was created 0644 whatever the old one's mode was.
TEST_F(SerializerTest, ConcurrentSavesOfOneFileEachWriteAWholeDocumentAndTheModeIsKept) {
    TempFolder temp;
    Path target = temp.file("shared.tavo");
    writeFile(target, String("old content"));
    ASSERT_EQ(chmod(target.get(), 0600), 0);
    Sample other;
    other.count = 9;
    other.name = "another document";
    for (int i = 0; i < 200; ++i) other.tags.pushBackItem(String("item"));
    String documents[2];
    Sample* values[2] = {&sample, &other};
    for (int d = 0; d < 2; ++d) {
        Serializer s;
        useText(s);
        documents[d] = saveText(Instance(values[d], Sample::getClassDescriptor()), s, &context);
    }
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int d = 0; d < 2; ++d)
        threads.emplace_back([&, d] {
            for (int round = 0; round < 100; ++round) {
                Serializer s;
                useText(s);
                if (s.save(Instance(values[d], Sample::getClassDescriptor()), target, &context) != STATUS_SUCCESS)
                    ++failures;
            }
        });
    std::atomic<int> running{2};
    std::atomic<int> mixed{0};
    std::thread reader([&] {
        while (running.load() > 0) {
            String seen = readFile(target);
            if (!(seen == documents[0] || seen == documents[1] || seen == String("old content"))) ++mixed;
        }
    });
    for (std::thread& t : threads) t.join();
    running.store(0);
    reader.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(mixed.load(), 0);
    String saved = readFile(target);
    EXPECT_TRUE(saved == documents[0] || saved == documents[1]);
    struct stat info;
    ASSERT_EQ(stat(target.get(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    int entries = 0;
    for (Tavo::Folder::Iterator it(temp.folder, Tavo::Folder::ALL); !it.isEnd(); it.next()) ++entries;
    EXPECT_EQ(entries, 1);
}

int countOf(String const& text, char const* what) {
    std::string all(text.getBegin(), text.getCount());
    int n = 0;
    for (size_t at = all.find(what); at != std::string::npos; at = all.find(what, at + 1)) ++n;
    return n;
}

// The linked-object list: each linked object once however often it is linked, none that the
// caller excluded, and transient list items left out when saving with a context.
TEST_F(SerializerTest, LinkedObjectsAreExportedOnceUnlessExcludedOrTransientItems) {
    Target* t2 = makeTarget(root, "t2", 6);
    Holder h;
    h.parent = &root;
    h.target = target;
    h.targets.pushBackItem(Link<Target>(target));
    h.targets.pushBackItem(Link<Target>(target));
    h.targets.pushBackItem(Link<Target>(t2));
    Instance value(&h, h.getDescriptor());
    {
        Serializer s;
        useText(s);
        String text = saveText(value, s, nullptr);
        EXPECT_EQ(countOf(text, "\nTarget {"), 2) << text.get();
        EXPECT_EQ(countOf(text, "name=root/t1"), 1) << text.get();
    }
    {
        Serializer s;
        useText(s);
        s.addDontExportObject(target);
        String text = saveText(value, s, nullptr);
        EXPECT_EQ(countOf(text, "\nTarget {"), 1) << text.get();
        EXPECT_EQ(countOf(text, "name=root/t1"), 0) << text.get();
        EXPECT_EQ(countOf(text, "target=root/t1"), 1) << text.get();
    }
    t2->transient = true;
    {
        Serializer s;
        useText(s);
        String withContext = saveText(value, s, &context);
        EXPECT_EQ(countOf(withContext, "    t2\n"), 0) << withContext.get();
        String without = saveText(value, s, nullptr);
        EXPECT_EQ(countOf(without, "    root/t2\n"), 1) << without.get();
    }
    h.unregisterFromRoot();
    root.deleteObject(t2);
}

// Enough linked objects that the set of written ones grows several times: each is written once,
// however often it is linked, and an excluded one among them not at all.
TEST_F(SerializerTest, ManyLinkedObjectsAreEachExportedOnce) {
    std::vector<Target*> targets;
    Holder h;
    h.parent = &root;
    for (int i = 0; i < 700; ++i) {
        targets.push_back(makeTarget(root, String::format("m%0", i).get(), i));
        h.targets.pushBackItem(Link<Target>(targets.back()));
    }
    for (int i = 699; i >= 0; i -= 3) h.targets.pushBackItem(Link<Target>(targets[static_cast<size_t>(i)]));
    Instance value(&h, h.getDescriptor());
    for (bool excluding : {false, true}) {
        Serializer s;
        useText(s);
        if (excluding) s.addDontExportObject(targets[350]);
        String text = saveText(value, s, nullptr);
        EXPECT_EQ(countOf(text, "\nTarget {"), excluding ? 699 : 700);
        EXPECT_EQ(countOf(text, "name=root/m350\n"), excluding ? 0 : 1);
        EXPECT_EQ(countOf(text, "name=root/m699\n"), 1);
    }
    h.unregisterFromRoot();
    for (Target* t : targets) root.deleteObject(t);
}

TEST(SerializerConfig, FormatNamesAndSettingsThatDependOnTheFormat) {
    EXPECT_EQ(Serializer::getFormat(String("json")), Serializer::Format::JSON);
    EXPECT_EQ(Serializer::getFormat(String("JSON")), Serializer::Format::TEXT);
    EXPECT_EQ(Serializer::getFormat(String("xml")), Serializer::Format::TEXT);
    EXPECT_EQ(Serializer::getFormat(String()), Serializer::Format::TEXT);
    EXPECT_EQ(Serializer::getFormat(String("json_v1")), Serializer::Format::JSON_V1);
    Serializer s;
    s.setFormat(Serializer::Format::MATLAB);
    s.setIndentation(Serializer::Indentation::NONE);
    s.setNewLine(Serializer::NewLine::LINUX);
    EXPECT_EQ(s.getIndentation(), Serializer::Indentation::FULL);
    EXPECT_EQ(s.getNewLine(), Serializer::NewLine::WINDOWS);
    s.setFormat(Serializer::Format::TEXT);
    s.setFormatHeader(Serializer::FormatHeader::INLINE);
    EXPECT_EQ(s.getFormatHeader(), Serializer::FormatHeader::NONE);
    s.setFormat(Serializer::Format::HTML);
    EXPECT_EQ(s.getLinkedObjects(), Serializer::LinkedObjects::DONT_EXPORT);
    EXPECT_EQ(s.getNewLine(), Serializer::NewLine::LINUX);
}

TEST(EncoderLines, IndentationAndNullFormat) {
    String out;
    StringStream stream(&out);
    struct Probe : Encoder {
        using Encoder::Encoder;
        bool writeStartDocument(Instance const&, String const&) override { return true; }
        void writeEndDocument() override {}
        void writeObjectHeader(String const&, Descriptor const*, bool, bool) override {}
        void writeObjectFooter(String const&, Descriptor const*, bool, bool) override {}
        void writeFieldValue(String const&, String const&, Descriptor const*, bool) override {}
        void writeLinkedObjectHeader(String const&, Descriptor const*, bool) override {}
        void writeLinkedObjectFooter(String const&, Descriptor const*, bool) override {}
    };
    {
        Probe full(&stream, Serializer::Indentation::FULL, Serializer::NewLine::LINUX);
        full.writeIndentedText(3, "%0=%1", String("a"), String("b"));
        full.writeIndentedText(2, static_cast<char const*>(nullptr), String("x"));
        EXPECT_EQ(full.getItemName(7), String("item"));
    }
    {
        Probe none(&stream, Serializer::Indentation::NONE, Serializer::NewLine::WINDOWS);
        none.writeIndentedText(3, String("c"));
    }
    EXPECT_EQ(out, String("\n      a=b\r\nc"));
}

}  // namespace
