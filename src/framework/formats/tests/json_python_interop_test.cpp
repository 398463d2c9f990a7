// JSON written by the system parses with Python's json module (strict), and JSON written by
// Python (ASCII escapes with surrogate pairs, unnamed objects in lists, compact or indented)
// loads into the same object tree. Runs python3 with json_interop.py beside this file.
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "formats_fixture.h"
#include "json_test_classes.h"
#include "framework/formats/FormatRegistry.h"
#include "framework/reflection/Descriptors.h"
#include "system/Commands.h"

extern char** environ;

namespace {

std::string scriptPath() {
    return std::string(TAVO_TEST_DIR) + "json_interop.py";
}

// Runs the script; its exit status, or -1 when it could not run or took too long (then killed).
int runPython(char const* mode, std::string const& file) {
    std::string script = scriptPath();
    char* argv[] = {const_cast<char*>("python3"), const_cast<char*>(script.c_str()), const_cast<char*>(mode),
                    const_cast<char*>(file.c_str()), nullptr};
    pid_t pid = 0;
    if (posix_spawnp(&pid, "python3", nullptr, nullptr, argv, environ) != 0) return -1;
    int status = 0;
    for (int waited = 0; waited < 60000; waited += 20) {
        pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        usleep(20000);
    }
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    return -1;
}

class JsonPythonInteropTest : public ::testing::Test {
protected:
    void SetUp() override {
        registerJsonTestClasses();
        char pattern[] = "/tmp/tavo_json_interop_XXXXXX";
        char* dir = mkdtemp(pattern);
        ASSERT_NE(nullptr, dir);
        mDir = dir;
    }
    void TearDown() override {
        for (int i = mObjects.getCount() - 1; i >= 0; --i) mObjects[i]->getDescriptor()->deleteInstance(mObjects[i]);
        for (char const* f : {"/ours.json", "/python.json"}) unlink((mDir + f).c_str());
        rmdir(mDir.c_str());
    }
    // The tree that json_interop.py describes.
    JfTree* makeTree() { return makeInteropTree(mRoot, mObjects); }

    std::string mDir;
    Objects mRoot;
    List<Object*> mObjects;
};

TEST_F(JsonPythonInteropTest, PythonReadsWhatTheSystemWrites) {
    JfTree* tree = makeTree();
    Serializer serializer;
    serializer.setFormat(Serializer::Format::JSON);
    std::string file = mDir + "/ours.json";
    ASSERT_EQ(STATUS_SUCCESS, serializer.save(Instance(tree, tree->getDescriptor()), Path(file.c_str()), nullptr));
    EXPECT_EQ(0, runPython("check", file)) << toStd(readFile(Path(file.c_str())));
}

// Bytes that are not UTF-8 (8-bit text) were written raw, so strict readers refused the file.
TEST_F(JsonPythonInteropTest, TextThatIsNotUtf8IsEscaped) {
    JfTree* tree = makeTree();
    tree->title = "caf\xe9 \xff\xfe \xc3 \xed\xa0\x80 ok \xc3\xa9";
    std::string file = mDir + "/ours.json";
    for (Serializer::Format::Type format : {Serializer::Format::JSON, Serializer::Format::JSON_V1, Serializer::Format::JSON_NOVERSION}) {
        Serializer serializer;
        serializer.setFormat(format);
        ASSERT_EQ(STATUS_SUCCESS, serializer.save(Instance(tree, tree->getDescriptor()), Path(file.c_str()), nullptr));
        String text = readFile(Path(file.c_str()));
        EXPECT_NE(std::string::npos, toStd(text).find("caf\\u00e9 \\u00ff\\u00fe \\u00c3 \\u00ed\\u00a0\\u0080 ok \xc3\xa9"))
            << toStd(text);
        EXPECT_EQ(0, runPython("strict", file)) << toStd(text);
    }
}

// Linked objects of one class were sibling keys of one JSON object: strict readers kept only the
// last. Each repeated key now opens a further body object of the versioned document.
TEST_F(JsonPythonInteropTest, LinkedObjectsOfOneClassSurviveAStrictReader) {
    JfTree* tree = makeTree();
    JfLeaf* second = new JfLeaf();
    mObjects.pushBackItem(second);
    second->parent = &mRoot;
    second->setName(Name("leaf2"));
    second->n = 8;
    tree->leaves.pushBackItem(Link<JfLeaf>(second));
    std::string file = mDir + "/ours.json";
    for (Serializer::Format::Type format : {Serializer::Format::JSON, Serializer::Format::JSON_V1}) {
        Serializer serializer;
        serializer.setFormat(format);
        ASSERT_EQ(STATUS_SUCCESS, serializer.save(Instance(tree, tree->getDescriptor()), Path(file.c_str()), nullptr));
        String text = readFile(Path(file.c_str()));
        EXPECT_EQ(0, runPython("strict", file)) << toStd(text);
        // And it reads back: both leaves arrive and the links resolve to them.
        Objects root;
        List<Object*> loaded;
        JfTree* back = decodeWith<JfTree>(text, "json", root, nullptr, &loaded);
        ASSERT_NE(nullptr, back) << toStd(text);
        EXPECT_EQ(3u, static_cast<unsigned>(loaded.getCount()));
        ASSERT_EQ(2, back->leaves.getCount());
        ASSERT_NE(nullptr, back->leaves[1].get());
        EXPECT_EQ(8, back->leaves[1]->n);
        for (int i = loaded.getCount() - 1; i >= 0; --i) loaded[i]->getDescriptor()->deleteInstance(loaded[i]);
    }
}

// The "type" command wrote one "Descriptor" key per field descriptor into one object.
TEST_F(JsonPythonInteropTest, TheTypeCommandsDescriptorBlocksSurviveAStrictReader) {
    TavoRegisterObjectFormats();
    Descriptors::resetCommands();
    List<String> words;
    words.pushBackItem(String("type"));
    words.pushBackItem(String("JfTree"));
    String output;
    ASSERT_EQ(STATUS_SUCCESS, Commands::run(words, output));
    std::string text = toStd(output);
    int blocks = 0;
    for (size_t at = text.find("\"Descriptor\":"); at != std::string::npos; at = text.find("\"Descriptor\":", at + 1))
        ++blocks;
    EXPECT_GE(blocks, 2) << text;
    std::string file = mDir + "/ours.json";
    writeFile(Path(file.c_str()), output);
    EXPECT_EQ(0, runPython("strict", file)) << text;
}

TEST_F(JsonPythonInteropTest, WhatPythonWritesLoadsIntoTheSameTree) {
    JfTree* tree = makeTree();
    String expected = encodeWith(Instance(tree, tree->getDescriptor()), Serializer::Format::JSON);
    for (char const* mode : {"write", "write-indented"}) {
        SCOPED_TRACE(mode);
        std::string file = mDir + "/python.json";
        ASSERT_EQ(0, runPython(mode, file));
        String text = readFile(Path(file.c_str()));
        Objects root;
        List<Object*> loaded;
        JfTree* back = decodeWith<JfTree>(text, "json", root, nullptr, &loaded);
        ASSERT_NE(nullptr, back) << toStd(text);
        EXPECT_EQ(toStd(tree->title), toStd(back->title));
        EXPECT_EQ(toStd(expected), toStd(encodeWith(Instance(back, back->getDescriptor()), Serializer::Format::JSON)));
        for (int i = loaded.getCount() - 1; i >= 0; --i) loaded[i]->getDescriptor()->deleteInstance(loaded[i]);
    }
}

}  // namespace
