// The console commands "type" and "type_search".
#include <gtest/gtest.h>

#include "framework/reflection/Descriptor.h"
#include "framework/reflection/Descriptors.h"
#include "framework/reflection/Objects.h"
#include "framework/reflection/tests/log_capture.h"
#include "system/Commands.h"

namespace {

// Splits the line into words first, because Commands::run takes a list. The status and the output
// reach the test unchanged.
Status run(String const& line, String& output) {
    List<String> words;
    line.parseParameters(words);
    return Commands::run(words, output);
}

// Stands in for the serialisation formats: prints "<format>|<class of the descriptor>|<type>".
Status fakePrinter(Instance const& instance, String const& format, String& output) {
    // The instance holds two descriptors: its data is the type that was asked for, and its type
    // describes that descriptor. For "type I32" the data is named I32 and the type is named
    // Descriptor.
    Descriptor const* described = static_cast<Descriptor const*>(instance.getData());
    output += format.isEmpty() ? String("json") : format;
    output += "|";
    output += instance.getType()->getClassName();
    output += "|";
    output += described->getClassName();
    return STATUS_SUCCESS;
}

// Writes before it fails, so a test can tell whether a half-written result reaches the caller.
Status failingPrinter(Instance const&, String const&, String& output) {
    output += "partial";
    return STATUS_FAILURE;
}

class TypeCommands : public ::testing::Test {
protected:
    void SetUp() override {
        Descriptors::registerBaseTypes();
        // Binds the two commands afresh for each test, so no test depends on what ran before it.
        Descriptors::resetCommands();
    }
    // The printer is shared by the whole process. A leftover one would break the test that expects
    // no printer to be there.
    void TearDown() override { Descriptors::setTypePrinter(nullptr); }
};

TEST_F(TypeCommands, AreBound) {
    EXPECT_TRUE(Commands::getCommands().contains("type"));
    EXPECT_TRUE(Commands::getCommands().contains("type_search"));
}

TEST_F(TypeCommands, WordCountAndLookupErrors) {
    struct Case {
        char const* line;
        char const* output;
    };
    Case const cases[] = {
        {"type", "usage: type <name> [<format>]\n"},
        {"type I32 text extra", "usage: type <name> [<format>]\n"},
        {"type Cmd.Unknown", "object not found: Cmd.Unknown\n"},
        {"type_search", "usage: type_search <criteria>\n"},
        {"type_search Object extra", "usage: type_search <criteria>\n"},
        {"type_search Cmd.Unknown", "type not found : Cmd.Unknown\n"},
    };
    for (Case const& c : cases) {
        LogCapture log;
        // Starts with some text to show that an error message is appended to the output and does
        // not replace it.
        String output("before:");
        EXPECT_EQ(STATUS_FAILURE, run(c.line, output)) << c.line;
        EXPECT_EQ(String("before:") + c.output, output) << c.line;
        // Mistakes in what the user typed are answered in the output alone; nothing may go to the
        // log.
        EXPECT_EQ(0, log.total()) << c.line;
    }
}

TEST_F(TypeCommands, TypeWithoutAFormatPrinterFailsCleanly) {
    LogCapture log;
    String output;
    EXPECT_EQ(STATUS_FAILURE, run("type I32", output));
    // The reverse of a typing mistake: here the fault lies in the process, so the log gets the
    // message and the output stays empty.
    EXPECT_TRUE(output.isEmpty());
    EXPECT_EQ(1, log.count("format not available"));
    EXPECT_EQ(1, log.count("): Status Descriptors::processGetCommand(const List<String> &, String &): check failed: "
                           "serializer.save(instance, &stream) - the type I32 was not written: this process has no "
                           "writer of types"));
}

TEST_F(TypeCommands, TypePrintsTheDescriptorThroughItsOwnDescriptor) {
    Descriptors::setTypePrinter(&fakePrinter);
    struct Case {
        char const* line;
        char const* output;
    };
    Case const cases[] = {
        {"type I32", "json|Descriptor|I32"},
        {"type I32 text", "text|Descriptor|I32"},
        {"type Integer html", "html|Descriptor|I32"},
    };
    // Without a third word the printer receives an empty format, which fakePrinter shows as
    // "json". Integer is a second name for I32, so the printed class is I32.
    for (Case const& c : cases) {
        String output;
        EXPECT_EQ(STATUS_SUCCESS, run(c.line, output)) << c.line;
        // No line feed is added on success.
        EXPECT_EQ(String(c.output), output) << c.line;
    }
}

TEST_F(TypeCommands, APrinterFailureLeavesTheOutputUnchanged) {
    Descriptors::setTypePrinter(&failingPrinter);
    LogCapture log;
    String output("kept");
    EXPECT_EQ(STATUS_FAILURE, run("type F64", output));
    // The printer had already added "partial", which must not show up behind the earlier text.
    EXPECT_EQ(String("kept"), output);
    EXPECT_EQ(1, log.count("): Status Descriptors::processGetCommand(const List<String> &, String &): check failed: "
                           "serializer.save(instance, &stream) - the type F64 could not be written in the format "
                           "\"\""));
}

TEST_F(TypeCommands, SearchListsTheTypeAndItsDerivedClassesInRegistryOrder) {
    // The constructor enters the descriptor in the registry under its name. That is how the search
    // finds the ones whose pointers are dropped here.
    Descriptor* base = new Descriptor(String("Cmd.Base"), nullptr);
    new Descriptor(String("Cmd.Z.Child"), base);
    Descriptor* middle = new Descriptor(String("Cmd.A.Child"), base);
    new Descriptor(String("Cmd.M.Grandchild"), middle);
    new Descriptor(String("Cmd.Unrelated"), nullptr);
    // The listing follows the registered names, not the order of creation: Cmd.A.Child, Cmd.Alias,
    // Cmd.Base, Cmd.M.Grandchild, Cmd.Z.Child. The alias comes second and prints its target, so
    // Cmd.Z.Child appears twice. Cmd.Unrelated has no link to the base and is left out.
    Descriptors::addAliasTemplate("Cmd.Alias", "Cmd.Z.Child");
    String output;
    EXPECT_EQ(STATUS_SUCCESS, run("type_search Cmd.Base", output));
    // An alias entry prints its target's class name once more, at the alias's place.
    EXPECT_EQ(String("Cmd.A.Child\nCmd.Z.Child\nCmd.Base\nCmd.M.Grandchild\nCmd.Z.Child\n"), output);
}

TEST_F(TypeCommands, SearchOfObjectListsObjectAndTheFrameworkClasses) {
    // Called for its effect: the class has to be registered before the search can list it.
    Objects::getClassDescriptor();
    String output;
    EXPECT_EQ(STATUS_SUCCESS, run("type_search Object", output));
    List<String> lines;
    output.splitString('\n', lines);
    bool hasObject = false, hasObjects = false, hasDescriptor = false, hasNative = false;
    // Only looks for certain names, because the full list depends on which classes the process has
    // registered so far.
    for (String const& l : lines) {
        hasObject |= l == "Object";
        hasObjects |= l == "Objects";
        hasDescriptor |= l == "Descriptor";
        hasNative |= l == "I32";
    }
    EXPECT_TRUE(hasObject && hasObjects && hasDescriptor);
    // I32 is a base type and does not derive from Object.
    EXPECT_FALSE(hasNative);
}

}  // namespace
