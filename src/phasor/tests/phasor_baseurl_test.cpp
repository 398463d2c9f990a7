// The block's base URL: the object path of the process root's name, whatever owners the name
// carries; empty while the process has no root.
#include <gtest/gtest.h>

#include "infrastructure/roots/GlobalRoot.h"
#include "phasor/TvOrvo.h"

namespace {

std::string text(String const& s) { return std::string(s.getBegin(), s.getCount()); }

TEST(TvOrvoBaseUrlTest, isThePathOfTheProcessRootsName)
{
    Orvo::SFun::TvOrvo block;
    ASSERT_FALSE(static_cast<bool>(BaseGlobalRoot::getGlobalRoot()));
    EXPECT_EQ("", text(block.baseurl()));

    struct Case {
        char const* rootName;
        char const* baseUrl;
    };
    Case const cases[] = {
        {"127.0.0.1:17510/resources/root", "/resources/root"},
        {"h1:17510,h2:17510/p1", "/p1"},
        {"/resources/partition2", "/resources/partition2"},
        {"Tavo::Memento", "Tavo::Memento"},  // not an owner form: the whole text is the path
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.rootName);
        GlobalRoot* made = new GlobalRoot();
        Tavo::SharedPtr<BaseGlobalRoot> holder(made);
        made->getInstance().setName(Name(String(c.rootName)));
        publishGlobalRoot(made);
        EXPECT_EQ(c.baseUrl, text(block.baseurl()));
        holder = Tavo::SharedPtr<BaseGlobalRoot>();
        // The holder gone, the block names no root.
        EXPECT_EQ("", text(block.baseurl()));
    }
}

}  // namespace
