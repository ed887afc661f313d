#include <gtest/gtest.h>

#include <cstdlib>
#include <iterator>
#include <string>
#include <vector>

#include "app/console.h"
#include "base/messages.h"
#include "sjis.h"

TEST(Console, ConvertsOwnTextToUtf8OnlyWhenAsked) {
    console_set_utf8(false);
    EXPECT_EQ(con_render(kMsgBadOption), std::string(kMsgBadOption));
    console_set_utf8(true);
    EXPECT_EQ(con_render(kMsgBadOption), "ｵﾌﾟｼｮﾝ指定");
    EXPECT_EQ(con_render(kUsageLine), "　用法 >tk {opt} ﾌｧｲﾙ名1[.rgb] {opt} [ﾌｧｲﾙ名2[.jpg]] {opt}");
    console_set_utf8(false);
}

// The table of the program's own characters gives, for every text of the program and
// every printable ASCII byte, exactly what the system's converter gives.
TEST(Console, OwnCharacterTableConvertsEveryTextAsTheSystemDoes) {
    std::vector<std::string> texts(std::begin(kAllOwnTexts), std::end(kAllOwnTexts));
    std::string ascii;
    for (int c = 0x20; c < 0x7F; ++c) ascii.push_back(static_cast<char>(c));
    texts.push_back(ascii + "\t\r\n");
    for (const std::string& text : texts) {
        SCOPED_TRACE(text);
        std::string table;
        ASSERT_TRUE(render_own_characters(text.data(), text.size(), table));
        EXPECT_EQ(table, testutil::utf8_from_sjis(text));
    }
}

// A character the table does not know (a kanji no text uses, a cut-off double-byte
// character) is left to the system's converter, and the text still comes out right.
TEST(Console, CharactersOutsideTheTableGoToTheSystemConverter) {
    const std::string unknown = std::string(kMsgBadOption) + "\x88\x9F";  // the kanji 亜
    std::string table;
    EXPECT_FALSE(render_own_characters(unknown.data(), unknown.size(), table));
    EXPECT_FALSE(render_own_characters("\x8E", 1, table));
    console_set_utf8(true);
    EXPECT_EQ(con_render(unknown.c_str()), "ｵﾌﾟｼｮﾝ指定亜");
    console_set_utf8(false);
}

// Whether the console converts follows the locale the environment names.
TEST(Console, Utf8FollowsTheLocaleOfTheEnvironment) {
    struct Case {
        const char* lc_all;
        const char* lc_ctype;
        const char* lang;
        bool utf8;
    };
    const Case cases[] = {
        {nullptr, nullptr, "C.UTF-8", true},
        {nullptr, nullptr, "ja_JP.utf8", true},
        {nullptr, nullptr, "en_US.UTF-8@euro", true},
        {nullptr, nullptr, "ja_JP.SJIS", false},
        {nullptr, nullptr, "ja_JP", false},
        {nullptr, nullptr, "C", false},
        {nullptr, nullptr, nullptr, false},
        {"C", nullptr, "C.UTF-8", false},         // LC_ALL first
        {"", nullptr, "C.UTF-8", true},           // an empty one does not count
        {nullptr, "C.UTF-8", "C", true},          // then LC_CTYPE
        {nullptr, "ja_JP.eucJP", "C.UTF-8", false},
    };
    const char* names[] = {"LC_ALL", "LC_CTYPE", "LANG"};
    std::string saved[3];
    bool had[3];
    for (int i = 0; i < 3; ++i) {
        const char* v = std::getenv(names[i]);
        had[i] = v != nullptr;
        if (had[i]) saved[i] = v;
    }
    for (const Case& c : cases) {
        const char* values[] = {c.lc_all, c.lc_ctype, c.lang};
        for (int i = 0; i < 3; ++i) {
            if (values[i] == nullptr)
                unsetenv(names[i]);
            else
                setenv(names[i], values[i], 1);
        }
        console_init();
        EXPECT_EQ(console_utf8(), c.utf8) << (c.lc_all ? c.lc_all : "-") << " " << (c.lc_ctype ? c.lc_ctype : "-")
                                          << " " << (c.lang ? c.lang : "-");
    }
    for (int i = 0; i < 3; ++i) {
        if (had[i])
            setenv(names[i], saved[i].c_str(), 1);
        else
            unsetenv(names[i]);
    }
    console_set_utf8(false);
}
