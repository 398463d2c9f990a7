// The links' semaphores live in segments another process can write over: every way of taking one
// refuses a destroyed one or one whose count no post can have made (EINVAL), and takes a sound one.
#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <functional>

#include "executive/TavoSem.h"

TEST(LinkSemaphore, EveryTakeRefusesADamagedSemaphore)
{
    struct Take {
        const char* name;
        std::function<int(TV_SEM*)> take;
    } takes[] = {
        {"wait", [](TV_SEM* s) { return TvSemWait(s); }},
        {"try-wait", [](TV_SEM* s) { return TvSemTryWait(s); }},
        {"timed wait", [](TV_SEM* s) { return TvSemTimedWait(s, 50); }},
    };
    struct State {
        const char* name;
        std::function<void(TV_SEM*)> damage;
        bool sound;
    } states[] = {
        {"sound, one post", [](TV_SEM*) {}, true},
        {"destroyed", [](TV_SEM* s) { s->magic = 0; }, false},
        {"count written over", [](TV_SEM* s) { s->value = static_cast<uint32_t>(INT_MAX) + 1u; }, false},
    };
    for (const Take& t : takes) {
        for (const State& st : states) {
            SCOPED_TRACE(std::string(t.name) + ", " + st.name);
            TV_SEM s{};
            ASSERT_EQ(TvSemInit(&s, "link", 1), 0);
            st.damage(&s);
            errno = 0;
            int r = t.take(&s);
            if (st.sound) {
                EXPECT_EQ(r, 0);
            } else {
                EXPECT_EQ(r, -1);
                EXPECT_EQ(errno, EINVAL);
            }
        }
    }
}
