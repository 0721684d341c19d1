// The log line format, colours, the level filter and escaping of server text.
#include "runtime/log.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tw::log {
namespace {

constexpr long long some_time = 1700000000123456;  // 2023-11-14T22:13:20.123456Z

TEST(LogLine, PlainFormatPerLevel) {
  struct Case {
    Level level;
    const char* expected;
  };
  const Case cases[] = {
      {Level::error, "2023-11-14T22:13:20.123456Z ERROR tickwatch_gui: boom\n"},
      {Level::warn, "2023-11-14T22:13:20.123456Z  WARN tickwatch_gui: boom\n"},
      {Level::info, "2023-11-14T22:13:20.123456Z  INFO tickwatch_gui: boom\n"},
      {Level::debug, "2023-11-14T22:13:20.123456Z DEBUG tickwatch_gui: boom\n"},
      {Level::trace, "2023-11-14T22:13:20.123456Z TRACE tickwatch_gui: boom\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(format_line(false, some_time, c.level, gui_target, "boom"), c.expected);
  }
}

TEST(LogLine, ZeroPaddedFieldsAndMicroseconds) {
  // 2001-02-03T04:05:06.000007Z
  EXPECT_EQ(format_line(false, 981173106000007, Level::info, "t", "m"), "2001-02-03T04:05:06.000007Z  INFO t: m\n");
}

TEST(LogLine, ColouredPartsEachClosed) {
  struct Case {
    Level level;
    const char* colour;
    const char* name;
  };
  const Case cases[] = {{Level::error, "\x1b[31m", "ERROR"}, {Level::warn, "\x1b[33m", " WARN"},
                        {Level::info, "\x1b[32m", " INFO"}, {Level::debug, "\x1b[34m", "DEBUG"},
                        {Level::trace, "\x1b[35m", "TRACE"}};
  for (const Case& c : cases) {
    std::string expected = std::string("\x1b[2m2023-11-14T22:13:20.123456Z\x1b[0m ") + c.colour + c.name +
                           "\x1b[0m \x1b[2mtickwatch_core::ws_consumer\x1b[0m\x1b[2m:\x1b[0m hello world\n";
    EXPECT_EQ(format_line(true, some_time, c.level, ws_consumer_target, "hello world"), expected);
  }
}

TEST(LogLine, NoColorValues) {
  EXPECT_TRUE(colours_wanted(nullptr));
  EXPECT_TRUE(colours_wanted(""));
  EXPECT_FALSE(colours_wanted("1"));
  EXPECT_FALSE(colours_wanted("0"));
  EXPECT_FALSE(colours_wanted("yes please"));
  EXPECT_TRUE(colours_wanted("\xff\xfe"));  // not Unicode: colours stay on
}

class LogOutput : public ::testing::Test {
 protected:
  void SetUp() override {
    install_for_tests(false, [this](std::string_view line) { lines.emplace_back(line); });
  }
  void TearDown() override { uninstall_for_tests(); }
  std::vector<std::string> lines;
};

TEST_F(LogOutput, InfoAndAboveAreWrittenDebugIsNot) {
  debug(gui_target, "hidden {}", 1);
  write(Level::trace, gui_target, "hidden too");
  write(Level::debug, gui_target, "hidden three");
  info(gui_target, "shown {}", 1);
  warn(gui_target, "shown {}", 2);
  error(gui_target, "shown {}", 3);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_NE(lines[0].find("  INFO tickwatch_gui: shown 1\n"), std::string::npos);
  EXPECT_NE(lines[1].find("  WARN tickwatch_gui: shown 2\n"), std::string::npos);
  EXPECT_NE(lines[2].find(" ERROR tickwatch_gui: shown 3\n"), std::string::npos);
}

TEST_F(LogOutput, SecondInstallIsRefused) { EXPECT_FALSE(install()); }

// C0, DEL and C1 written out, a byte that is not UTF-8 too; every other character kept.
TEST(ServerText, ControlsWrittenOut) {
  const struct {
    std::string text;
    std::string shown;
  } cases[] = {
      {"plain", "plain"},
      {"a\nb\rc\td", "a\\nb\\rc\\td"},
      {std::string("\0\x01\x1b[31mred\x7f", 11), "\\x00\\x01\\x1b[31mred\\x7f"},
      {"A\xc2\x9b" "31m", "A\\u{9b}31m"},
      {"\xc2\x80|\xc2\x85|\xc2\x9f", "\\u{80}|\\u{85}|\\u{9f}"},
      {"\xc2\xa0\xc3\xa9\xe2\x80\xa6\xf0\x9f\x93\xb0", "\xc2\xa0\xc3\xa9\xe2\x80\xa6\xf0\x9f\x93\xb0"},  // U+00A0, é, …, 📰
      {"a\x9b" "b\xc2", "a\\x9bb\\xc2"},  // a lone CSI byte, a sequence cut short
      {"\xe2\x80\xa8", "\xe2\x80\xa8"},  // U+2028 is no terminal control
  };
  for (const auto& c : cases) {
    EXPECT_EQ(without_controls(c.text), c.shown);
    EXPECT_EQ(escape_server_text(c.text), c.shown);
  }
}

// Whatever a message carries, it is written as one line without control characters.
TEST_F(LogOutput, MessagesCarryNoControlCharacters) {
  warn(gui_target, "Corrupt alert cache at {}: {}", "/tmp/a\nb", "string \"A\xc2\x9b" "31m\x7f\x1b]0;x\x07\"");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find(R"(  WARN tickwatch_gui: Corrupt alert cache at /tmp/a\nb: string "A\u{9b}31m\x7f\x1b]0;x\x07")" "\n"),
            std::string::npos)
      << lines[0];
}

TEST(ServerText, EscapedAndCapped) {
  EXPECT_EQ(escape_server_text("abcdef", 3), "abc…");
  // A cut never leaves half a character: "é" is two bytes.
  EXPECT_EQ(escape_server_text("aé", 2), "a…");
  EXPECT_EQ(escape_server_text("éa", 2), "é…");
  // Nor half a control: U+009B is two bytes too.
  EXPECT_EQ(escape_server_text("a\xc2\x9b" "b", 2), "a…");
  EXPECT_EQ(escape_server_text("a\xc2\x9b" "b", 3), "a\\u{9b}…");
  // A run of stray continuation bytes the limit falls into is dropped, never the character
  // before it.
  const std::string stray(10, '\x80');
  EXPECT_EQ(escape_server_text("a" + stray, 7), "a…");
  EXPECT_EQ(escape_server_text("hello" + stray, 9), "hello…");
  EXPECT_EQ(escape_server_text("\xc3\xa9" + stray, 4), "é…");
  EXPECT_EQ(escape_server_text(stray + "abc", 5), "…");
  // A character begun after a stray byte is still dropped whole when the limit falls into it.
  EXPECT_EQ(escape_server_text("\x80\xf0\x9f\x98\x80", 2), "\\x80…");
  // A cut just after the run keeps it, written out.
  EXPECT_EQ(escape_server_text("ab\x80\x80" "cd", 4), "ab\\x80\\x80…");
}

}  // namespace
}  // namespace tw::log
