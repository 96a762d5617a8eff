/*
 * Parses small YAML texts with parse_config() and checks the resulting Config or the exact error
 * text with its field path, row and column. document() supplies a valid base text, which tests
 * extend through its parameters or alter with with_line(); read_ok() returns the parsed Config and
 * message_of() the error. The expected positions rest on the row layout of document(), so a row
 * added or moved there shifts them. Parsing and validate() are separate steps, and a text may pass
 * the first and fail the second.
 */
#include "core/config/config_reader.h"

#include <functional>

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace zelk::core {
namespace {

// A minimal valid document; each placeholder takes extra lines for its section.
std::string document(std::string_view app_lines = "", std::string_view patcher_lines = "", std::string_view ui_lines = "",
                     std::string_view top_lines = "") {
    // Without extra lines app starts at row 1, patcher at row 6 and ui at row 15, and the text
    // ends with row 23.
    std::string text = "app:\n  name: n\n  version: v\n  window_title: w\n  client_exe: c\n";
    text += app_lines;
    text += "patcher:\n  mirrors:\n  - name: m\n    url: u\n    priority: 1\n  patch_list_url: p\n  target_grf: g\n"
            "  allow_manual_patch: true\n  verify_checksums: true\n";
    text += patcher_lines;
    // Lines for ui and for the top level both begin at row 24 when nothing else was added, which
    // is the row many expected messages name.
    text += "ui:\n  theme: t\n  show_progress: true\n  show_file_list: true\n  custom_buttons: []\n"
            "  layout:\n    width: 1\n    height: 2\n    use_custom_layout: false\n";
    text += ui_lines;
    text += top_lines;
    return text;
}

// The document with one line replaced (the line's text includes its line end).
std::string with_line(std::string text, std::string_view line, std::string_view replacement) {
    // Replaces the first match. If there is none, the test is marked as failed and the text comes
    // back unchanged, so the caller can go on.
    const std::size_t at = text.find(line);
    EXPECT_NE(at, std::string::npos) << line;
    if (at != std::string::npos) text.replace(at, line.size(), replacement);
    return text;
}

// The marker for success lets accepted and refused inputs share one comparison.
std::string message_of(std::string_view text) {
    const auto result = parse_config(text);
    return result ? std::string("<no error>") : result.error().message;
}

// On failure it reports the text with the parser's message and returns a default Config, so the
// checks that follow still run.
Config read_ok(std::string_view text) {
    auto result = parse_config(text);
    EXPECT_TRUE(result.has_value()) << text << "\n" << (result ? "" : result.error().message);
    return result ? *result : Config{};
}

TEST(ConfigReaderTest, MinimalDocumentLeavesOptionalSectionsNone) {
    const Config config = read_ok(document());
    EXPECT_EQ(config.app.name, "n");
    EXPECT_EQ(config.patcher.mirrors, (std::vector<MirrorConfig>{{"m", "u", 1}}));
    EXPECT_EQ(config.ui.layout, (LayoutConfig{1, 2, false}));
    // Sections that are absent stay nullopt instead of becoming filled with defaults, so callers
    // can tell the two apart.
    EXPECT_EQ(config.sso, std::nullopt);
    EXPECT_EQ(config.updater, std::nullopt);
    EXPECT_EQ(config.server, std::nullopt);
    EXPECT_TRUE(config.ui.labels.empty());
    EXPECT_TRUE(config.validate().has_value());
}

TEST(ConfigReaderTest, EmptyValuesNullsAndQuotedTexts) {
    // Each case carries its own check, because the cases look at fields of different types.
    struct Case {
        std::string text;
        std::function<void(const Config&)> check;
    };
    // For an optional field an empty value, ~ and null all mean absent. Quotes or the !!str tag
    // turn the value into text, so '' is a present, empty string and 'null' is four letters. List
    // items follow the rule for required texts instead: a bare dash gives an empty string and ~
    // stays a tilde. A key repeated inside labels is allowed, and the last value wins.
    const Case cases[] = {
        {document("", "", "", "sso:\n"), [](const Config& c) { EXPECT_EQ(c.sso, std::nullopt); }},
        {document("", "", "", "sso: ~\n"), [](const Config& c) { EXPECT_EQ(c.sso, std::nullopt); }},
        {document("", "", "", "sso: null\n"), [](const Config& c) { EXPECT_EQ(c.sso, std::nullopt); }},
        {document("", "", "", "sso: !!null ~\n"), [](const Config& c) { EXPECT_EQ(c.sso, std::nullopt); }},
        {document("  bgm_file: null\n"), [](const Config& c) { EXPECT_EQ(c.app.bgm_file, std::nullopt); }},
        {document("  bgm_file: ~\n"), [](const Config& c) { EXPECT_EQ(c.app.bgm_file, std::nullopt); }},
        {document("  bgm_file:\n"), [](const Config& c) { EXPECT_EQ(c.app.bgm_file, std::nullopt); }},
        {document("  bgm_file: ''\n"), [](const Config& c) { EXPECT_EQ(c.app.bgm_file, ""); }},
        {document("  bgm_file: \"\"\n"), [](const Config& c) { EXPECT_EQ(c.app.bgm_file, ""); }},
        {document("  bgm_file: 'null'\n"), [](const Config& c) { EXPECT_EQ(c.app.bgm_file, "null"); }},
        {document("  bgm_file: !!str null\n"), [](const Config& c) { EXPECT_EQ(c.app.bgm_file, "null"); }},
        {document("  grid_images: []\n"), [](const Config& c) { EXPECT_EQ(c.app.grid_images, std::vector<std::string>{}); }},
        {document("  grid_images:\n  - a\n  -\n  - ~\n"),
         [](const Config& c) { EXPECT_EQ(c.app.grid_images, (std::vector<std::string>{"a", "", "~"})); }},
        {document("", "  signing_public_key: ''\n"), [](const Config& c) { EXPECT_EQ(c.patcher.signing_public_key, ""); }},
        // A required text takes null as its characters and an empty value as the empty text.
        {"app:\n  name: null\n  version:\n  window_title: ~\n  client_exe: 1.50\n" + document().substr(document().find("patcher:")),
         [](const Config& c) {
             EXPECT_EQ(c.app.name, "null");
             EXPECT_EQ(c.app.version, "");
             EXPECT_EQ(c.app.window_title, "~");
             // The characters are taken as written; passing through a number would have turned
             // this into 1.5.
             EXPECT_EQ(c.app.client_exe, "1.50");
         }},
        {document("", "", "  patch_notes:\n    title: T\n"), [](const Config& c) { EXPECT_EQ(c.ui.patch_notes, (PatchNotes{"T", {}})); }},
        {document("", "", "  patch_notes: {}\n"), [](const Config& c) { EXPECT_EQ(c.ui.patch_notes, (PatchNotes{})); }},
        {document("", "", "  patch_notes: !!map\n"), [](const Config& c) { EXPECT_EQ(c.ui.patch_notes, (PatchNotes{})); }},
        {document("", "", "  labels:\n    a: one\n    b: ~\n    a: two\n"),
         [](const Config& c) { EXPECT_EQ(c.ui.labels, (std::map<std::string, std::string>{{"a", "two"}, {"b", "~"}})); }},
        {document("", "", "  labels:\n"), [](const Config& c) { EXPECT_TRUE(c.ui.labels.empty()); }},
        {with_line(document(), "  custom_buttons: []\n", "  custom_buttons:\n  - label: L\n    url: U\n    position: {x: 10, y: '20'}\n"),
         [](const Config& c) {
             // An ASSERT, because indexing an empty list below would be undefined behaviour.
             ASSERT_EQ(c.ui.custom_buttons.size(), 1U);
             // Coordinates are kept as text, so the bare 10 and the quoted 20 are read the same
             // way.
             EXPECT_EQ(c.ui.custom_buttons[0].position, (ButtonPosition{"10", "20"}));
             EXPECT_EQ(c.ui.custom_buttons[0].image, std::nullopt);
         }},
        {with_line(with_line(document(), "  patch_list_url: p\n", "  patch_list_url:\n"), "  target_grf: g\n", "  target_grf: null\n"),
         [](const Config& c) {
             // Both values parse, since a required text may be empty or read as the word null; the
             // empty address is left for validate() to refuse.
             EXPECT_EQ(c.patcher.patch_list_url, "");
             EXPECT_EQ(c.patcher.target_grf, "null");
             EXPECT_EQ(c.validate().error().to_string(), "Invalid configuration: Patch list URL cannot be empty");
         }},
        {with_line(document(), "  mirrors:\n  - name: m\n    url: u\n    priority: 1\n", "  mirrors:\n"),
         [](const Config& c) {
             // An empty value gives an empty list, while an explicit ~ in the same place is
             // refused as a wrong type.
             EXPECT_TRUE(c.patcher.mirrors.empty());
             EXPECT_EQ(c.validate().error().to_string(), "Invalid configuration: At least one mirror must be configured");
         }},
        {"---\n" + document(), [](const Config& c) { EXPECT_EQ(c.app.name, "n"); }},
        {document() + "...\n", [](const Config& c) { EXPECT_EQ(c.app.name, "n"); }},
    };
    for (const Case& c : cases) {
        // Adds the YAML text to any failure inside the check, which otherwise could not tell which
        // case it belongs to.
        SCOPED_TRACE(c.text);
        c.check(read_ok(c.text));
    }
}

TEST(ConfigReaderTest, FlagsAndNumbers) {
    // Shared by the flag and the port cases; value goes into the text as it stands, including any
    // quotes.
    struct Case {
        std::string value;
        std::string message;  // empty: accepted
    };
    // TRUE and False count as booleans, yes does not, and quotes make even true a string. The
    // value starts at column 18, after two blanks, 14 characters of key and colon, and one blank.
    // An empty value is reported directly after the colon, at column 17.
    const Case flags[] = {
        {"TRUE", ""},
        {"False", ""},
        {"yes", "ui.show_progress: invalid type: string \"yes\", expected a boolean at line 17 column 18"},
        {"\"true\"", "ui.show_progress: invalid type: string \"true\", expected a boolean at line 17 column 18"},
        {"", "ui.show_progress: invalid type: empty value, expected a boolean at line 17 column 17"},
        {"~", "ui.show_progress: invalid type: null, expected a boolean at line 17 column 18"},
    };
    for (const Case& c : flags) {
        const std::string text = with_line(document(), "  show_progress: true\n", "  show_progress: " + c.value + "\n");
        EXPECT_EQ(message_of(text), c.message.empty() ? "<no error>" : c.message) << c.value;
    }

    // The braces mark the place of the port under test. The section starts at row 24, which puts
    // this field at row 26.
    const std::string server = "server:\n  login_server_ip: a\n  login_server_port: {}\n  char_server_ip: b\n"
                               "  char_server_port: 2\n  map_server_ip: c\n  map_server_port: 3\n";
    // Both ends of the 16-bit range are accepted, and so is hexadecimal. An integer outside the
    // range, however long, is an invalid value, whereas quoted text and a decimal point are an
    // invalid type. 007 counts as a string because of its leading zeros.
    const Case ports[] = {
        {"65535", ""},
        {"0", ""},
        {"0x1F", ""},
        {"65536", "server.login_server_port: invalid value: integer `65536`, expected u16 at line 26 column 22"},
        {"-1", "server.login_server_port: invalid value: integer `-1`, expected u16 at line 26 column 22"},
        {"\"6900\"", "server.login_server_port: invalid type: string \"6900\", expected u16 at line 26 column 22"},
        {"6900.0", "server.login_server_port: invalid type: floating point `6900.0`, expected u16 at line 26 column 22"},
        {"007", "server.login_server_port: invalid type: string \"007\", expected u16 at line 26 column 22"},
        {"99999999999999999999999",
         "server.login_server_port: invalid value: integer `99999999999999999999999`, expected u16 at line 26 column 22"},
    };
    for (const Case& c : ports) {
        std::string top = server;
        top.replace(top.find("{}"), 2, c.value);
        EXPECT_EQ(message_of(document("", "", "", top)), c.message.empty() ? "<no error>" : c.message) << c.value;
    }
    std::string top = server;
    top.replace(top.find("{}"), 2, "65535");
    // The largest port must arrive unchanged, which the accepted cases above do not show by
    // themselves.
    EXPECT_EQ(read_ok(document("", "", "", top)).server->login_server_port, 65535);

    // Swaps the 11 characters of the mirror's priority entry for the value under test.
    const auto priority = [](std::string_view value) {
        std::string text = document();
        text.replace(text.find("priority: 1"), 11, "priority: " + std::string(value));
        return text;
    };
    // The largest 32-bit value is stored in full, and one more is refused.
    EXPECT_EQ(read_ok(priority("4294967295")).patcher.mirrors[0].priority, 4294967295U);
    EXPECT_EQ(message_of(priority("4294967296")),
              "patcher.mirrors[0].priority: invalid value: integer `4294967296`, expected u32 at line 10 column 15");
}

TEST(ConfigReaderTest, KeysDuplicatesAndMissingFields) {
    const struct {
        std::string text;
        std::string message;
    } cases[] = {
        {document("  x_url: a\n  twitter_url: b\n"), "app: duplicate field `x_url` at line 7 column 3"},
        {document("  twitter_url: b\n  x_url: a\n"), "app: duplicate field `x_url` at line 7 column 3"},
        {document("", "", "", "ui: {}\n"), "duplicate field `ui` at line 24 column 1"},
        {"app:\n" + document().substr(document().find("patcher:")), "app: missing field `name` at line 1 column 5"},
        {"app: ~\n" + document().substr(document().find("patcher:")),
         "app: invalid type: null, expected struct AppConfig at line 1 column 6"},
        {"app: ''\n" + document().substr(document().find("patcher:")),
         "app: invalid type: string \"\", expected struct AppConfig at line 1 column 6"},
        {document("", "", "", "sso: {}\n"), "sso: missing field `enabled` at line 24 column 6"},
        {document("", "", "", "sso: !!map\n"), "sso: missing field `enabled` at line 24 column 6"},
        {document("", "", "", "sso: !!null ''\n"), "sso: invalid value: string \"\", expected null at line 24 column 6"},
        {"App:\n  name: x\n" + document().substr(document().find("patcher:")), "missing field `app`"},
        {with_line(document(), "  mirrors:\n  - name: m\n    url: u\n    priority: 1\n", "  mirrors: ~\n"),
         "patcher.mirrors: invalid type: null, expected a sequence at line 7 column 12"},
        {document("", "", "  labels: ~\n"), "ui.labels: invalid type: null, expected a map at line 24 column 11"},
        {document("", "", "  patch_notes:\n    items: ~\n"),
         "ui.patch_notes.items: invalid type: null, expected a sequence at line 25 column 12"},
        {document("", "", "", "updater: 5\n"), "updater: invalid type: integer `5`, expected struct UpdaterConfig at line 24 column 10"},
        {document("", "", "", "[a]: 1\n"), "invalid type: sequence, expected a field name at line 24 column 1"},
    };
    for (const auto& c : cases) EXPECT_EQ(message_of(c.text), c.message) << c.text;

    std::string no_mirrors = document();
    // Cuts the whole list up to the next key; target_grf goes too, leaving two required fields
    // missing.
    no_mirrors.replace(no_mirrors.find("  mirrors:"), no_mirrors.find("  patch_list_url") - no_mirrors.find("  mirrors:"), "");
    no_mirrors.replace(no_mirrors.find("  target_grf: g\n"), 16, "");
    // One missing field is reported, mirrors before target_grf. The position is the section's
    // first remaining key, as there is no place to point at for an absent one.
    EXPECT_EQ(message_of(no_mirrors), "patcher: missing field `mirrors` at line 7 column 3");

    std::string layout = document();
    layout.replace(layout.find("    use_custom_layout: false\n"), 29, "");
    // The nested section is located by its own first key, width, at row 21, and the path names
    // both levels.
    EXPECT_EQ(message_of(layout), "ui.layout: missing field `use_custom_layout` at line 21 column 5");

    std::string buttons = document();
    buttons.replace(buttons.find("  custom_buttons: []\n"), 21, "");
    EXPECT_EQ(message_of(buttons), "ui: missing field `custom_buttons` at line 16 column 3");

    // On its own the second name is accepted and fills x_url.
    const Config twitter = read_ok(document("  twitter_url: https://x.example.com\n"));
    EXPECT_EQ(twitter.app.x_url, "https://x.example.com");

    // Unknown keys are skipped at every level, whatever they hold.
    const Config unknown = read_ok(document("  extra: {a: [1, {b: c}], d: [[]]}\n", "  <<: {target_grf: other}\n", "",
                                            "updatr:\n  enabled: true\n"));
    EXPECT_EQ(unknown.patcher.target_grf, "g");
    // The misspelled section is passed over without an error and leaves the updater absent.
    EXPECT_EQ(unknown.updater, std::nullopt);
}

TEST(ConfigReaderTest, DocumentsAliasesAndLocations) {
    const struct {
        std::string text;
        std::string message;
    } cases[] = {
        {"", "missing field `app`"},
        {"# only a comment\n", "missing field `app` at line 2 column 1"},
        {"---\n", "missing field `app` at line 2 column 1"},
        {document() + "---\n", "deserializing from YAML containing more than one document is not supported"},
        {document() + "---\napp: 1\n", "deserializing from YAML containing more than one document is not supported"},
        {document("", "", "", "extra: *nowhere\n"), "unknown anchor `nowhere` at line 24 column 8"},
        {document("", "", "", "extra: &a [*a]\n"), "recursive alias `a` at line 24 column 12"},
        {document("", "", "", "extra: [1, 2\nlate: x\n"),
         "did not find expected ',' or ']' at line 25 column 5, while parsing a flow sequence at line 24 column 8"},
    };
    for (const auto& c : cases) EXPECT_EQ(message_of(c.text), c.message) << c.text;

    // An alias may point into the value of an unknown key.
    std::string text = document();
    // Takes the patcher section out of the text, from its key up to the ui key.
    const std::size_t start = text.find("patcher:");
    const std::size_t end = text.find("ui:");
    std::string patcher = text.substr(start, end - start);
    text.erase(start, end - start);
    // Replaces the 8 characters of the key and colon, so the section's lines become the anchored
    // value of stash.
    patcher.replace(0, 8, "stash: &p");
    // The stash goes first because an anchor has to be defined before an alias can refer to it.
    text = patcher + "patcher: *p\n" + text;
    EXPECT_EQ(read_ok(text).patcher.target_grf, "g");
}

TEST(ConfigReaderTest, BoundsNestingAndAliasExpansion) {
    std::string deep = document("", "", "", "extra: ");
    // 200 nested lists, all closed again, so the text is valid YAML and fails on its depth alone.
    // The key is unknown, which shows that skipped values are bounded too.
    for (int i = 0; i < 200; ++i) deep += '[';
    for (int i = 0; i < 200; ++i) deep += ']';
    deep += '\n';
    EXPECT_TRUE(message_of(deep).starts_with("recursion limit exceeded")) << message_of(deep);

    // Each level doubles: a few hundred bytes that would expand to billions of nodes.
    std::string laughs = document("", "", "", "a0: &a0 [x, x, x, x, x, x, x, x]\n");
    for (int i = 1; i < 30; ++i) {
        // Every row refers four times to the one before it: a0 holds 8 values, a1 stands for 32,
        // a2 for 128. The text grows by one short row per step, so its length gives no hint of the
        // expanded size.
        laughs += fmt::format("a{}: &a{} [*a{}, *a{}, *a{}, *a{}]\n", i, i, i - 1, i - 1, i - 1, i - 1);
    }
    // Compares the start of the message alone, so the position that may follow is left open.
    EXPECT_TRUE(message_of(laughs).starts_with("repetition limit exceeded")) << message_of(laughs);
}

}  // namespace
}  // namespace zelk::core
