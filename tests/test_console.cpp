#include <gtest/gtest.h>

#include "app/console.h"
#include "base/messages.h"

TEST(Console, ConvertsOwnTextToUtf8OnlyWhenAsked) {
    console_set_utf8(false);
    EXPECT_EQ(con_render(kMsgBadOption), std::string(kMsgBadOption));
    console_set_utf8(true);
    EXPECT_EQ(con_render(kMsgBadOption), "ｵﾌﾟｼｮﾝ指定");
    EXPECT_EQ(con_render(kUsageLine), "　用法 >tk {opt} ﾌｧｲﾙ名1[.rgb] {opt} [ﾌｧｲﾙ名2[.jpg]] {opt}");
    console_set_utf8(false);
}
