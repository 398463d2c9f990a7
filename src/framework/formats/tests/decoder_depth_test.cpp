// Nesting limits against small stacks: connection threads run with 64 KiB, so the deepest document
// each decoder accepts must decode there, and the next one must be refused cleanly, in every format.
#include <gtest/gtest.h>
#include <pthread.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "formats_fixture.h"
#include "framework/formats/ObjectLoader.h"
#include "framework/reflection/Context.h"
#include "framework/reflection/tests/log_capture.h"
#include "system/MemoryStream.h"
#include "system/StringStream.h"

namespace {

// The stack of the connection threads; sanitizer builds make every frame larger, so they get a
// proportionally larger stack (the limit is set for the shipped build). The thread sanitizer
// keeps data of its own on a thread's stack and needs close to 1 MiB there.
#if defined(__SANITIZE_THREAD__)
constexpr size_t kStackBytes = 2 << 20;
#elif defined(__SANITIZE_ADDRESS__)
constexpr size_t kStackBytes = 4 * 65536;
#else
constexpr size_t kStackBytes = 65536;
#endif

// Runs the body on a thread with its own stack of the given size, filled with a pattern first;
// gives the number of stack bytes the body touched (the whole size when no thread could start).
size_t runOnStack(size_t bytes, std::function<void()> const& body) {
    std::vector<unsigned char> stack(bytes, 0xA5);
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstack(&attr, stack.data(), bytes);
    struct Call {
        std::function<void()> const* body;
    } call{&body};
    pthread_t thread;
    int rc = pthread_create(
        &thread, &attr,
        [](void* p) -> void* {
            (*static_cast<Call*>(p)->body)();
            return nullptr;
        },
        &call);
    pthread_attr_destroy(&attr);
    if (rc != 0) return bytes;
    pthread_join(thread, nullptr);
    size_t untouched = 0;
    while (untouched < bytes && stack[untouched] == 0xA5) ++untouched;
    return bytes - untouched;
}

// A Holder whose unknown field "u" nests `levels` structures below it.
String deepDocument(char const* format, int levels) {
    std::string s;
    if (std::strcmp(format, "json") == 0) {
        s = "{\"Holder\":{\"label\":\"deep\"";
        for (int i = 0; i < levels; ++i) s += ",\"u\":{\"x\":1";
        for (int i = 0; i < levels; ++i) s += "}";
        s += "}}";
    } else if (std::strcmp(format, "text") == 0) {
        s = "TAVO-1.0 Object\nHolder {\n  label=deep\n";
        for (int i = 0; i < levels; ++i) s += "u {\nx=1\n";
        for (int i = 0; i < levels; ++i) s += "}\n";
        s += "}\n";
    } else {
        s = "{" + tinyText("Holder") + "N" + tinyText("label") + tinyText("deep");
        for (int i = 0; i < levels; ++i) s += "{" + tinyText("u") + "N" + tinyText("x") + tinyText("1");
        for (int i = 0; i <= levels; ++i) s += '}';
    }
    return bytesToString(s);
}

// Loads the document on a small stack; whether an object came out.
bool loadsOnSmallStack(char const* format, String const& text, size_t* used = nullptr) {
    bool loaded = false;
    size_t touched = runOnStack(kStackBytes, [&] {
        Objects root(String("deep"));
        Context context(&root);
        StringStream stream(const_cast<String*>(&text), 1024);
        Object const* made = ObjectLoader::loadWithFormat(&stream, String(format), &context);
        loaded = made != nullptr;
        if (made) root.deleteObject(const_cast<Object*>(made));
        root.deleteAllObjects();
    });
    if (used) *used = touched;
    return loaded;
}

TEST(DecoderDepth, TheDeepestAcceptedDocumentDecodesOnAConnectionThreadStackAndTheNextIsRefused) {
    Holder::getClassDescriptor();
    int const before = gLiveTestObjects;
    for (char const* format : {"text", "json", "tiny_bin"}) {
        SCOPED_TRACE(format);
        // The Holder is one structure; the deepest accepted document has the limit in all.
        int deepest = Decoder::maxNestingDepth - 1;
        size_t used = 0;
        EXPECT_TRUE(loadsOnSmallStack(format, deepDocument(format, deepest), &used));
        // A quarter of the stack stays for the connection's own frames.
        EXPECT_LT(used, kStackBytes * 3 / 4);
        LogCapture log;
        EXPECT_FALSE(loadsOnSmallStack(format, deepDocument(format, deepest + 1)));
        EXPECT_GE(log.count("deeper than"), 1);
        // Far beyond the limit too: refused, never a crash.
        EXPECT_FALSE(loadsOnSmallStack(format, deepDocument(format, 5000)));
        EXPECT_EQ(int(gLiveTestObjects), before);
    }
}

}  // namespace
