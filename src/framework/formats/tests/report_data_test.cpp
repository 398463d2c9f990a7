// Report data export: the header and item lines of a class's fields (own fields in name order,
// then the superclass's), empty cells for values that cannot be read, quoting that keeps every
// line's columns, and a file that is replaced when opened.
#include <gtest/gtest.h>

#include "formats_fixture.h"
#include "framework/formats/ReportDataExporter.h"
#include "system/File.h"
#include "system/StringStream.h"

namespace {

struct RpBase {
    static Descriptor const* getClassDescriptor() {
        static ClassDescriptorCache cache;
        return cache.get<RpBase>("RpBase", nullptr, [](GenericDescriptor<RpBase>& d) { d.addField("z", &RpBase::z); });
    }
    int z = 0;
};

struct RpItem : RpBase {
    static Descriptor const* getClassDescriptor() {
        static ClassDescriptorCache cache;
        return cache.get<RpItem>("RpItem", &RpBase::getClassDescriptor, [](GenericDescriptor<RpItem>& d) {
            d.addField("b", &RpItem::b);
            d.addField("a", &RpItem::a);
            d.addField("text", &RpItem::text);
            d.addVirtualField<int>("virtual");
        });
    }
    int a = 0;
    int b = 0;
    String text;
};

struct RpEmpty {
    static Descriptor const* getClassDescriptor() {
        static ClassDescriptorCache cache;
        return cache.get<RpEmpty>("RpEmpty", nullptr, [](GenericDescriptor<RpEmpty>&) {});
    }
};

std::string lines(void (*write)(Writer&, void const*), void const* arg) {
    String text;
    StringStream stream(&text);
    {
        Writer writer(&stream);
        write(writer, arg);
        writer.flushBuffer();
    }
    return std::string(text.getBegin(), text.getCount());
}

TEST(ReportDataTest, HeaderAndItemLines) {
    Descriptor const* d = RpItem::getClassDescriptor();
    EXPECT_EQ("a,b,text,virtual,z\n",
              lines([](Writer& w, void const* desc) { ReportData::writeHeader(w, static_cast<Descriptor const*>(desc)); }, d));
    struct Case {
        char const* text;
        char const* cell;
    };
    // Plain texts are written as they are; a comma, quote or line break is quoted (RFC 4180).
    Case const cases[] = {{"plain", "plain"},     {"", ""},
                          {"a,b", "\"a,b\""},     {"say \"hi\"", "\"say \"\"hi\"\"\""},
                          {"two\nlines", "\"two\nlines\""}};
    for (Case const& c : cases) {
        SCOPED_TRACE(c.text);
        RpItem item;
        item.a = 1;
        item.b = 2;
        item.z = 9;
        item.text = c.text;
        std::string line = lines(
            [](Writer& w, void const* i) {
                ReportData::writeItem(w, Instance(const_cast<void*>(i), RpItem::getClassDescriptor()),
                                      RpItem::getClassDescriptor());
            },
            &item);
        // The virtual field without a getter gives an empty cell.
        EXPECT_EQ(std::string("1,2,") + c.cell + ",,9\n", line);
    }
}

TEST(ReportDataTest, DescriptorsWithoutFieldsGiveEmptyLines) {
    for (Descriptor const* d : {static_cast<Descriptor const*>(nullptr), RpEmpty::getClassDescriptor()}) {
        EXPECT_EQ("\n", lines([](Writer& w, void const* desc) {
                      ReportData::writeHeader(w, static_cast<Descriptor const*>(desc));
                  }, d));
        EXPECT_EQ("\n", lines([](Writer& w, void const* desc) {
                      static RpEmpty v;
                      ReportData::writeItem(w, Instance(&v, static_cast<Descriptor const*>(desc)),
                                            static_cast<Descriptor const*>(desc));
                  }, d));
    }
}

TEST(ReportDataTest, OpenFileReplacesTheContent) {
    char pattern[] = "/tmp/tavo_report_XXXXXX";
    int fd = mkstemp(pattern);
    ASSERT_GE(fd, 0);
    close(fd);
    Path path(pattern);
    writeFile(path, String("old content that is longer than the new one\n"));
    {
        FileStream file;
        ASSERT_EQ(STATUS_SUCCESS, ReportData::openFile(path, file));
        Writer writer(&file);
        ReportData::writeHeader(writer, RpItem::getClassDescriptor());
        writer.flushBuffer();
    }
    String written = readFile(path);
    EXPECT_EQ("a,b,text,virtual,z\n", std::string(written.getBegin(), written.getCount()));
    unlink(pattern);
    FileStream missing;
    EXPECT_EQ(STATUS_FAILURE, ReportData::openFile(Path("/nonexistent-folder/x/report.csv"), missing));
}

}  // namespace
