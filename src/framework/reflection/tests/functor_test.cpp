// Functors: stored arguments, repeated runs and the verdict of each result type.
#include <gtest/gtest.h>

#include "framework/reflection/Functor.h"
#include "framework/reflection/Instance.h"
#include "system/String.h"
#include "system/Stringizer.h"

namespace {

// Each method counts its call, so a test can tell how often a functor really ran. The functors are
// given this object's address, so it is declared before them and outlives them.
class Target {
public:
    // The code comes back as the Status unchanged, so values other than success and failure, such
    // as 1 and -2, reach the functor's verdict too.
    Status answer(int code) {
        ++calls;
        return code;
    }
    // The text is copied into seen, which can still be read after the functor and its arguments
    // are gone.
    Status remember(Instance const&, String const& text) {
        ++calls;
        seen = text;
        return STATUS_SUCCESS;
    }
    // The output is written before the index is judged: -1 fills it with "item -1" and still
    // returns false.
    bool lookUp(int index, String& out) {
        ++calls;
        out = String::format("item %0", index);
        return index >= 0;
    }
    void touch(int, int, int) { ++calls; }
    int calls = 0;
    String seen;
};

TEST(Functors, AStatusFunctorFailsBeforeItsFirstRunAndThenOnMinusOneOnly) {
    Target target;
    struct Case {
        int code;
        bool failure;
    } const cases[] = {{0, false}, {-1, true}, {1, false}, {-2, false}};
    for (Case const& c : cases) {
        Functors::Functor1<Status, int> functor(&target, &Target::answer, c.code);
        // No result exists yet, and a Status functor that never ran must not pass for a success,
        // even for code 0.
        EXPECT_TRUE(functor.resultIsFailure());
        functor.exec();
        EXPECT_EQ(functor.resultIsFailure(), c.failure) << c.code;
    }
    // Each run calls again; the verdict follows the last result.
    Functors::Functor1<Status, int> functor(&target, &Target::answer, -1);
    // The four runs of the loop were counted as well; from here only this functor's two runs
    // count.
    target.calls = 0;
    functor.exec();
    EXPECT_TRUE(functor.resultIsFailure());
    // The stored argument can be changed between runs, and the next exec passes the new value.
    functor.p0 = 0;
    functor.exec();
    EXPECT_FALSE(functor.resultIsFailure());
    EXPECT_EQ(target.calls, 2);
}

TEST(Functors, BoolAndVoidFunctorsNeverFail) {
    Target target;
    Functors::Functor2<bool, int, String&> missing(&target, &Target::lookUp, -1, String());
    missing.exec();
    // The false of lookUp is an answer kept in result, not a failure of the call.
    EXPECT_FALSE(missing.result);
    EXPECT_FALSE(missing.resultIsFailure());
    // A reference parameter binds to the functor's stored copy, which holds the output.
    Functors::Functor2<bool, int, String&> found(&target, &Target::lookUp, 3, String());
    found.exec();
    EXPECT_TRUE(found.result);
    EXPECT_STREQ(found.p1.get(), "item 3");
    Functors::Functor3<void, int, int, int> plain(&target, &Target::touch, 1, 2, 3);
    // Unlike a Status functor, a void one does not count as failed before its first run.
    EXPECT_FALSE(plain.resultIsFailure());
    plain.exec();
    EXPECT_EQ(target.calls, 3);
}

TEST(Functors, StoredTextIsTheFunctorsOwnCopy) {
    Target target;
    Functors::FunctorBase* functor = nullptr;
    {
        String text("first");
        functor = new Functors::Functor2<Status, Instance const&, String const&>(&target, &Target::remember,
                                                                                 Instance(), text);
        // Both the change and the end of this block come before exec, so a functor that kept a
        // reference to text would read a changed or destroyed string.
        text = "changed";
    }
    functor->exec();
    EXPECT_FALSE(functor->resultIsFailure());
    EXPECT_STREQ(target.seen.get(), "first");
    // The functor was created as a Functor2 and is deleted through its base, which relies on a
    // virtual destructor to release the stored text.
    delete functor;
}

}  // namespace
