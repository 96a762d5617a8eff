/*
 * Checks the text of log lines, either by logging through the level functions while a Capture
 * collects the output or by formatting a Record directly. Tests that match captured lines turn
 * colours off first, because escape sequences would break the patterns. The remaining checks cover
 * escaping and the fixed width of the level field.
 */
#include "base/log.h"

#include <regex>

#include <gtest/gtest.h>

namespace zelk::log {
namespace {

TEST(LogTest, LineFormatIsFixed) {
    set_colours(false);
    Capture capture;
    info("zelk_core::patcher", "text");
    warn("zelk_patcher", "Config file not found at {}, creating default config", "/x/config.yml");
    error("zelk_formats::grf", "boom");
    debug("zelk_core::patcher", "Patch {}/{}", 1, 2);
    trace("zelk_core::patcher", "never");
    auto lines = capture.lines();
    // Five calls give three lines: debug and trace are filtered out here.
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_TRUE(std::regex_match(lines[0], std::regex(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6}Z  INFO zelk_core::patcher: text$)")))
        << lines[0];
    EXPECT_TRUE(std::regex_match(
        lines[1], std::regex(R"(^\S+Z  WARN zelk_patcher: Config file not found at /x/config.yml, creating default config$)")));
    EXPECT_TRUE(std::regex_match(lines[2], std::regex(R"(^\S+Z ERROR zelk_formats::grf: boom$)")));
}

TEST(LogTest, ColoursWrapTimeLevelAndTarget) {
    Record record{Level::Warn, "zelk_patcher", "hello"};
    std::string line = format_line(record, true);
    // The padding space of " WARN" sits inside the colour codes, so the columns line up as in
    // plain output.
    EXPECT_TRUE(std::regex_match(line, std::regex("^\x1b\\[2m\\S+Z\x1b\\[0m \x1b\\[33m WARN\x1b\\[0m \x1b\\[2mzelk_patcher:\x1b\\[0m hello$")))
        << line;
    EXPECT_EQ(line.find('\x1b'), 0u);
    EXPECT_EQ(format_line(record, false).find('\x1b'), std::string::npos);
}

TEST(LogTest, InterpolatedControlCharactersCannotForgeLines) {
    set_colours(false);
    Capture capture;
    info("zelk_core::patcher", "Downloading {}", "a.thor\r\n2026-01-01T00:00:00.000000Z  INFO fake: x");
    auto lines = capture.lines();
    // The CR and LF come from an argument, so they must appear as visible backslash escapes within
    // one line.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].find('\n'), std::string::npos);
    EXPECT_NE(lines[0].find("a.thor\\r\\n2026"), std::string::npos);
    EXPECT_EQ(escape_control("a\x1b[31mb\x7f"), "a\\x1b[31mb\\x7f");
    // The bytes of multi-byte UTF-8 letters pass unchanged; only the tab is escaped.
    EXPECT_EQ(escape_control("Grüße\tx"), "Grüße\\tx");
}

TEST(LogTest, LevelFieldsAreFiveWide) {
    for (Level level : {Level::Error, Level::Warn, Level::Info, Level::Debug, Level::Trace})
        EXPECT_EQ(level_text(level).size(), 5u);
}

}  // namespace
}  // namespace zelk::log
