/*
 * Pins the YAML and JSON that a Config is written as, and that the YAML reads back to an equal
 * Config. Most YAML checks go through read_back, which serializes, parses again and returns the
 * result for comparison; the exact layout is checked against a golden file and by searching for
 * fragments of the text. The JSON tests parse the output with key order kept, or search the raw
 * text where escaping and number form matter. full_config supplies a record with the optional
 * parts filled, and tests reset parts of the defaults to cover the null forms.
 */
#include "core/config/config_yaml.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/config/config_fields.h"
#include "core/json/record_json.h"
#include "core/config/config_reader.h"
#include "support/temp_dir.h"

namespace zelk::core {
namespace {

// Found through ZELK_SOURCE_DIR, so the test does not depend on the working directory. A change to
// the defaults or to the layout has to be made in that file too.
std::string golden_default() {
    const auto bytes = test::read_file(std::filesystem::path(ZELK_SOURCE_DIR) / "tests/core/config/default_config.yml");
    return std::string(bytes.begin(), bytes.end());
}

// Uses EXPECT and early returns because ASSERT macros only work in functions returning void. After
// a failure it hands back an empty Config, so the caller's comparison still runs and the YAML text
// is in the output.
Config read_back(const Config& config) {
    const auto text = serialize_config_yaml(config);
    EXPECT_TRUE(text.has_value());
    if (!text) return {};
    auto read = parse_config(*text);
    EXPECT_TRUE(read.has_value()) << *text << "\n" << (read ? "" : read.error().message);
    return read ? *read : Config{};
}

// Every optional field and sub-record filled, so that each writer path is taken.
Config full_config() {
    Config config = default_config();
    config.app.game_directory = "C:\\Games\\RO";
    config.app.grid_images = std::vector<std::string>{"a.png", "b.png"};
    config.app.limited_items = std::vector<LimitedItem>{{"https://i.example.com/1.png", "Hat"}};
    config.app.social_links = std::vector<SocialLink>{{"Forum", "forum.svg", "https://f.example.com"}, {"Wiki", "w", "u"}};
    config.app.x_url = "https://x.example.com/zelk";
    config.app.close_on_launch = true;
    // 4294967295 is the largest unsigned 32-bit value; a writer or reader going through a signed
    // 32-bit type would not bring it back.
    config.patcher.mirrors.push_back(MirrorConfig{"Backup", "https://b.example.com/", 4294967295U});
    config.patcher.signing_public_key = "MCowBQYDK2VwAyEA";
    // The icon stays empty, so a null inside a list item is written as well. The position holds
    // "10", which looks like a number but is text.
    config.ui.custom_buttons = {CustomButton{"Shop", "shop.png", std::nullopt, "https://s.example.com", {"10", "20px"}}};
    config.ui.patch_notes = PatchNotes{"News", {"First line", "Second"}};
    config.ui.mascot = Mascot{"poring.png", std::nullopt};
    config.ui.labels = {{"play", "Play"}, {"quit", "Quit now"}};
    config.ui.promo = Promo{"promo.png", "https://p.example.com", "Event"};
    // Writing through the arrow here and for the server below relies on the defaults having both
    // records present.
    config.updater->github_repo = GithubRepo{"owner", "repo", "zelk-patcher.exe"};
    // The largest port number, and the largest value that 16 unsigned bits can hold.
    config.server->login_server_port = 65535;
    return config;
}

TEST(ConfigYamlTest, DefaultConfigMatchesTheGoldenFileAndReadsBack) {
    const auto text = serialize_config_yaml(default_config());
    ASSERT_TRUE(text.has_value());
    EXPECT_EQ(*text, golden_default());
    const Config read = read_back(default_config());
    EXPECT_EQ(read, default_config());
    // Equality alone would not show that the defaults are usable, so they also have to pass
    // validation after the round trip.
    EXPECT_TRUE(read.validate().has_value());
}

TEST(ConfigYamlTest, EveryFieldRoundTrips) {
    const Config config = full_config();
    EXPECT_EQ(read_back(config), config);

    // The opposite extreme: whole records absent, and a list that is present but empty.
    Config bare = default_config();
    bare.sso.reset();
    bare.updater.reset();
    bare.server.reset();
    bare.app.grid_images = std::vector<std::string>{};
    EXPECT_EQ(read_back(bare), bare);

    const std::string text = *serialize_config_yaml(config);
    // List dashes stand at the indentation of their key, and the item's other fields two columns
    // further in.
    EXPECT_NE(text.find("  mirrors:\n  - name: Primary Mirror\n    url: https://patch.example.com\n    priority: 1\n"
                        "  - name: Backup\n    url: https://b.example.com/\n    priority: 4294967295\n"),
              std::string::npos);
    // The x value '10' is quoted because it would otherwise read back as a number, while 20px
    // cannot be one and stays plain. The trailing "layout:" shows that nothing else follows the
    // position.
    EXPECT_NE(text.find("  custom_buttons:\n  - label: Shop\n    image: shop.png\n    icon: null\n"
                        "    url: https://s.example.com\n    position:\n      x: '10'\n      y: 20px\n  layout:\n"),
              std::string::npos);
    EXPECT_NE(text.find("  grid_images:\n  - a.png\n  - b.png\n"), std::string::npos);
    EXPECT_NE(text.find("  labels:\n    play: Play\n    quit: Quit now\n"), std::string::npos);
    EXPECT_NE(text.find("  github_repo:\n    owner: owner\n"), std::string::npos);
    // An empty list and an absent one are different values, so the empty list must not collapse
    // into null on the way through the file.
    EXPECT_NE(read_back(bare).app.grid_images, std::nullopt);
    EXPECT_NE(serialize_config_yaml(bare)->find("sso: null\nupdater: null\nserver: null\n"), std::string::npos);
}

TEST(ConfigYamlTest, TwitterUrlIsWrittenAsXUrl) {
    std::string text = golden_default();
    // 14 is the length of "  x_url: null\n" including its indentation and line break, so exactly
    // that one line is replaced.
    text.replace(text.find("  x_url: null\n"), 14, "  twitter_url: https://t.example.com\n");
    const auto read = parse_config(text);
    ASSERT_TRUE(read.has_value());
    const std::string written = *serialize_config_yaml(*read);
    EXPECT_NE(written.find("  x_url: https://t.example.com\n"), std::string::npos);
    // The reader accepts twitter_url as another name for x_url, but the writer knows only x_url,
    // so a file that is loaded and saved changes to that key.
    EXPECT_EQ(written.find("twitter_url"), std::string::npos);
}

TEST(ConfigYamlTest, TextsAreQuotedOnlyWhereNeededAndReadBackUnchanged) {
    // Checks that the writer does not fold long text: the 5000 characters must come out on one
    // line.
    const std::string long_line(5000, 'x');
    // YAML limits a key written in the plain "key: value" form to 1024 characters, so 1500 forces
    // the label keys past that limit.
    const std::string long_key(1500, 'k');
    // Text is quoted when it would read back as something else: a number, boolean or null, or
    // syntax such as ": ", " #" or a leading "*". "1.0.0" is no number and stays plain; so does
    // "yes", a boolean only in YAML 1.1. Multi-line text becomes a block whose mark tells the
    // final line breaks: "|-" none, "|" one, "|+" all of them. A first line starting with a space,
    // a text that is only a break, and control characters need double quotes, where escapes work.
    const struct {
        std::string text;
        std::string written;  // after "name: "; empty: only the round trip is checked
    } cases[] = {
        {"007", "'007'"},
        {"true", "'true'"},
        {"FALSE", "'FALSE'"},
        {"null", "'null'"},
        {"~", "'~'"},
        {"", "''"},
        {"1.5", "'1.5'"},
        {"0x1F", "'0x1F'"},
        {"-12", "'-12'"},
        {"+007", "'+007'"},
        {"1e3", "'1e3'"},
        {".inf", "'.inf'"},
        {"1.0.0", "1.0.0"},
        {"127.0.0.1", "127.0.0.1"},
        {"yes", "yes"},
        {"C:\\Games\\RO", "C:\\Games\\RO"},
        {"a: b", "'a: b'"},
        {"a #b", "'a #b'"},
        {"a#b", "a#b"},
        {" lead", "' lead'"},
        {"trail ", "'trail '"},
        {"- item", "'- item'"},
        {"-item", "-item"},
        {"*star", "'*star'"},
        {"it's", "it's"},
        {"'quoted'", "'''quoted'''"},
        {"---", "'---'"},
        {"한국어 서버", "한국어 서버"},
        {"line one\nline two", "|-\n    line one\n    line two"},
        {"ends with break\n", "|\n    ends with break"},
        {"two breaks\n\n", "|+\n    two breaks\n"},
        {"\nleading break", "|-\n\n    leading break"},
        {" indented\nsecond", "\" indented\\nsecond\""},
        {"\n", "\"\\n\""},
        {"tab\there", "\"tab\\there\""},
        {"cr\r\nlf", "\"cr\\r\\nlf\""},
        {"bell\x07", "\"bell\\a\""},
        {"quote \" and \\", "quote \" and \\"},
        {long_line, long_line},
    };
    for (const auto& c : cases) {
        // Names the row in a failure, since all rows share the same expectations.
        SCOPED_TRACE(c.text);
        Config config = default_config();
        // The same text goes into each kind of place, because indentation and context differ: a
        // plain field, an optional one, a list item, a field within a list item, and a map key and
        // value.
        config.app.name = c.text;
        config.app.bgm_file = c.text;
        config.app.grid_images = std::vector<std::string>{c.text, c.text};
        config.patcher.mirrors[0].name = c.text;
        // The long prefix also keeps the two keys different from each other, so neither label
        // replaces the other.
        config.ui.labels = {{c.text, c.text}, {long_key + c.text, c.text}};
        const auto text = serialize_config_yaml(config);
        ASSERT_TRUE(text.has_value());
        if (!c.written.empty()) {
            // The line break added at the end belongs to the expected form. For "two breaks\n\n"
            // the written text already ends in one break, and this one supplies the second.
            EXPECT_NE(text->find("\n  name: " + c.written + "\n"), std::string::npos) << *text;
        }
        EXPECT_EQ(read_back(config), config);
    }
}

TEST(ConfigYamlTest, TextThatIsNotUtf8FailsTheWriter) {
    Config config = default_config();
    // Invalid bytes are an error and are not replaced, since a path altered silently would point
    // somewhere else after the next load.
    config.app.game_directory = std::string("C:\\\xff\xfe");
    const auto text = serialize_config_yaml(config);
    ASSERT_FALSE(text.has_value());
    EXPECT_EQ(text.error().kind(), CoreError::Kind::Config);
}

TEST(ConfigJsonTest, KeysInFieldOrderWithNulls) {
    Config config = default_config();
    config.sso.reset();
    config.updater.reset();
    config.server.reset();
    config.app.grid_images = std::vector<std::string>{};
    // A present record with nothing in it: it must be written as an object with a null title and
    // an empty list, not as null.
    config.ui.patch_notes = PatchNotes{};
    // ordered_json keeps the keys as they stand in the text; the ordinary json type would sort
    // them and hide a wrong order.
    const auto json = nlohmann::ordered_json::parse(record_json_text(config));

    std::vector<std::string> top;
    for (const auto& item : json.items()) top.push_back(item.key());
    EXPECT_EQ(top, (std::vector<std::string>{"app", "patcher", "ui", "sso", "updater", "server"}));
    EXPECT_TRUE(json["sso"].is_null());
    EXPECT_TRUE(json["server"].is_null());
    EXPECT_TRUE(json["app"]["game_directory"].is_null());
    EXPECT_TRUE(json["app"]["bgm_file"].is_null());
    // Absent values become null, but empty lists and maps keep their own type, so a consumer can
    // tell the two apart.
    EXPECT_EQ(json["app"]["grid_images"], nlohmann::ordered_json::array());
    EXPECT_EQ(json["ui"]["custom_buttons"], nlohmann::ordered_json::array());
    EXPECT_EQ(json["ui"]["labels"], nlohmann::ordered_json::object());
    EXPECT_TRUE(json["ui"]["patch_notes"]["title"].is_null());
    EXPECT_EQ(json["ui"]["patch_notes"]["items"], nlohmann::ordered_json::array());
    EXPECT_EQ(json["ui"]["layout"].dump(), R"({"width":800,"height":600,"use_custom_layout":false})");
}

TEST(ConfigJsonTest, WritesEveryFieldWithTheirKinds) {
    Config config = full_config();
    config.app.name = "Quote \" slash \\ break \n 서버";
    const std::string text = record_json_text(config);
    EXPECT_NE(text.find(R"("name":"Quote \" slash \\ break \n 서버")"), std::string::npos) << text;
    // The line break in the name must appear only as the two characters \n, so the whole record
    // stays on a single line.
    EXPECT_EQ(text.find('\n'), std::string::npos);
    EXPECT_NE(text.find(R"("x_url":"https://x.example.com/zelk")"), std::string::npos);
    EXPECT_NE(text.find(R"("position":{"x":"10","y":"20px"})"), std::string::npos);
    EXPECT_NE(text.find(R"("login_server_port":65535)"), std::string::npos);
    EXPECT_NE(text.find(R"({"name":"Backup","url":"https://b.example.com/","priority":4294967295})"), std::string::npos);
    EXPECT_NE(text.find(R"("github_repo":{"owner":"owner","name":"repo","bin_name":"zelk-patcher.exe"})"), std::string::npos);
    EXPECT_NE(text.find(R"("signing_public_key":"MCowBQYDK2VwAyEA")"), std::string::npos);
    // The fragment ends in a comma, so more sso fields have to follow these two.
    EXPECT_NE(text.find(R"("sso":{"enabled":false,"login_url":"https://login.example.com/login",)"), std::string::npos);

    std::vector<std::string> app_keys;
    const auto json = nlohmann::ordered_json::parse(text);
    for (const auto& item : json["app"].items()) app_keys.push_back(item.key());
    // Compares the complete list, so adding, dropping or moving an app field fails here until the
    // expected order is updated.
    EXPECT_EQ(app_keys, (std::vector<std::string>{"name", "version", "window_title", "game_directory", "client_exe",
                                                  "setup_exe", "bgm_autoplay", "bgm_file", "server_name",
                                                  "video_background_enabled", "video_background_file", "grid_images",
                                                  "limited_items", "social_links", "discord_url", "tiktok_url", "x_url",
                                                  "register_url", "close_on_launch"}));
}

}  // namespace
}  // namespace zelk::core
