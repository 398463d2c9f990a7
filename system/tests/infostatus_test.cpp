// InfoStatus: status conversion and the joined message text.
#include "system/InfoStatus.h"

#include <gtest/gtest.h>

namespace {

TEST(InfoStatus, CarriesAStatusAndJoinsItsMessages)
{
    InfoStatus info;
    EXPECT_TRUE(info.isSuccess());
    EXPECT_STREQ(info.getMessagesString(',').get(), "");
    info.setStatus(STATUS_FAILURE);
    Status s = info;
    EXPECT_EQ(int(s), -1);
    info.addMessage(String("first"));
    EXPECT_STREQ(info.getMessagesString(';').get(), "first");
    info.editMessages().pushBackItem(String("second"));
    info.addMessage(String(""));
    // The separator stands between messages, so the empty third one still shows as a trailing
    // semicolon, while the single message above had none.
    EXPECT_STREQ(info.getMessagesString(';').get(), "first;second;");
    EXPECT_EQ(info.getMessages().getCount(), 3);
    // The copy brings its messages along, and the separator is chosen anew on each call.
    InfoStatus copy = info;
    EXPECT_STREQ(copy.getMessagesString('\n').get(), "first\nsecond\n");
}

}  // namespace
