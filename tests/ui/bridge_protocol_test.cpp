/*
 * Pins down the texts exchanged between the page and its host, and the addresses the window may
 * show. A token from make_bridge_token is put into the page's script by bridge_script, and
 * parse_bridge_message accepts only messages that bring the same token back. Answers return
 * through reply_envelope and events through event_delivery_script, both of which embed JSON that
 * is already serialized. Most checks compare whole strings, so a change of wording or spacing in
 * the protocol fails here.
 */
#include "ui/bridge_protocol.h"

#include <gtest/gtest.h>

#include <optional>

#include "ui/app_origin.h"

namespace zelk::ui {
namespace {

TEST(BridgeProtocolTest, TakesOnlyWellFormedMessagesCarryingTheToken) {
    const std::string token = make_bridge_token();
    ASSERT_EQ(token.size(), 32U);
    // Two calls must differ, since a constant token would prove nothing about the sender.
    EXPECT_NE(token, make_bridge_token());

    const auto invoke = parse_bridge_message(
        R"({"token":")" + token + R"(","kind":"invoke","cmd":"get_config","args":{"a":1}})", token);
    ASSERT_TRUE(invoke) << invoke.error();
    const auto& request = std::get<InvokeRequest>(*invoke);
    EXPECT_EQ(request.command, "get_config");
    EXPECT_EQ(request.args, nlohmann::json({{"a", 1}}));
    // A drag message needs nothing beyond its token and kind, whereas an invoke without a `cmd`
    // string is malformed.
    const auto drag = parse_bridge_message(R"({"token":")" + token + R"(","kind":"drag"})", token);
    ASSERT_TRUE(drag);
    EXPECT_TRUE(std::holds_alternative<DragRequest>(*drag));

    const std::string refused = "bridge message refused: not from the app's page";
    // A missing, wrong or non-string token gives the refusal text; input that is no JSON object,
    // or has the right token but a bad body, is called malformed. The NUL is built with
    // `std::string(1, '\0')` because appending the literal "\0" would add nothing.
    const std::vector<std::pair<std::string, std::string>> cases{
        {R"({"kind":"invoke","cmd":"get_config"})", refused},
        {R"({"token":"00","kind":"invoke","cmd":"get_config"})", refused},
        {R"({"token":7,"kind":"invoke","cmd":"get_config"})", refused},
        {"not json", "malformed bridge message"},
        {R"(["get_config"])", "malformed bridge message"},
        {R"({"token":")" + token + R"(","kind":"invoke"})", "malformed bridge message"},
        {R"({"token":")" + token + R"(","kind":"invoke","cmd":1})", "malformed bridge message"},
        {R"({"token":")" + token + R"(","kind":"other"})", "malformed bridge message"},
        // Only white space may follow the message; a NUL byte is no end of it.
        {R"({"token":")" + token + R"(","kind":"drag"})" + std::string(1, '\0'), "malformed bridge message"},
        {R"({"token":")" + token + R"(","kind":"drag"} )" + std::string(1, '\0') + "{}", "malformed bridge message"},
    };
    for (const auto& [text, error] : cases) {
        const auto parsed = parse_bridge_message(text, token);
        ASSERT_FALSE(parsed) << text;
        EXPECT_EQ(parsed.error(), error) << text;
    }
}

TEST(BridgeProtocolTest, RefusesMessagesNestedDeeperOrLargerThanAnyCommandNeeds) {
    const std::string token = make_bridge_token();
    // A message whose args nest `depth` arrays, the outer object counting as one level.
    const std::string head = R"({"token":")" + token + R"(","kind":"invoke","cmd":"get_config","args":)";
    // The outer object is level one, so `nested(64)` writes 63 brackets. `depth` must be at least
    // 1, or the unsigned subtraction wraps around.
    const auto nested = [&](std::size_t depth, std::string_view inner = "") {
        return head + std::string(depth - 1, '[') + std::string(inner) + std::string(depth - 1, ']') + "}";
    };
    // Both limits are spelled out in the expected texts, so changing either one means changing
    // these too.
    const std::string deep = "bridge message refused: nested deeper than 64 levels";
    const std::string large = "bridge message refused: larger than 16777216 bytes";
    // A string of the given size, padded so that the whole message has exactly `size` bytes.
    const auto sized = [&](std::size_t size) {
        // The frame ends in `""}}`. Inserting three characters before the end puts the padding
        // between the two quotes, which keeps the JSON valid. `size` must not be below the frame's
        // own length.
        const std::string frame = head + R"({"a":""}})";
        std::string text = frame;
        text.insert(text.size() - 3, std::string(size - frame.size(), 'x'));
        return text;
    };
    struct Case {
        std::string text;
        std::optional<std::string> refusal;
    };
    // Both limits are inclusive: 64 levels and exactly the maximum size pass, one more of either
    // is refused. The run of `{` is not valid JSON, yet the depth refusal is expected rather than
    // the malformed text. The case with the string already sits at level 64, so a single bracket
    // counted inside it would tip it over.
    const std::vector<Case> cases{
        {nested(64), std::nullopt},
        {nested(65), deep},
        {nested(100'000), deep},
        {head + "[" + std::string(100'000, '{') + "]}", deep},
        // Brackets inside strings nest nothing, escaped quotes included.
        {nested(64, R"("[[[[\"[[[[{{{{")"), std::nullopt},
        {sized(max_bridge_message_bytes), std::nullopt},
        {sized(max_bridge_message_bytes + 1), large},
    };
    for (const auto& c : cases) {
        const auto parsed = parse_bridge_message(c.text, token);
        // Two of the messages are about 16 MiB long, so a failure prints only the beginning.
        const std::string shown = c.text.substr(0, 120);
        if (c.refusal) {
            ASSERT_FALSE(parsed) << shown;
            EXPECT_EQ(parsed.error(), *c.refusal) << shown;
        } else {
            ASSERT_TRUE(parsed) << shown << ": " << parsed.error();
            EXPECT_TRUE(std::holds_alternative<InvokeRequest>(*parsed)) << shown;
        }
    }
    // The arguments arrive whole at the deepest depth allowed.
    const auto deepest = parse_bridge_message(nested(64, "7"), token);
    ASSERT_TRUE(deepest);
    const nlohmann::json* value = &std::get<InvokeRequest>(*deepest).args;
    // `args` is itself the outermost of the 63 arrays. Each step enters the only element, and
    // after 63 steps the pointer rests on the 7.
    for (int level = 0; level < 63; ++level) {
        ASSERT_TRUE(value->is_array() && value->size() == 1) << level;
        value = &(*value)[0];
    }
    EXPECT_EQ(*value, 7);
}

TEST(BridgeProtocolTest, RepliesAndEventsCarryTheJsonTextUnchanged) {
    // The keys stay in the order z, a. Parsing into nlohmann::json and dumping again would sort
    // them.
    EXPECT_EQ(reply_envelope(std::string(R"({"z":1,"a":2})")), R"({"ok":{"z":1,"a":2}})");
    // An error is plain text and does get escaped: the input holds the single character U+2028,
    // while the raw string expects its six-character escape.
    EXPECT_EQ(reply_envelope(tl::unexpected(std::string("IO error: \"x\"\n\u2028"))),
              R"({"error":"IO error: \"x\"\n\u2028"})");
    // Each payload travels as a quoted string holding JSON text, not as a nested object. The comma
    // after the last pair adds no element in a JavaScript array.
    EXPECT_EQ(event_delivery_script({{"patch-progress", R"({"z":1,"a":"</script>"})"}, {"b", "null"}}),
              R"(window.zelkHost.__deliver([["patch-progress","{\"z\":1,\"a\":\"</script>\"}"],["b","null"],]);)");
    // The token placeholder occurs twice and both places are filled; the quotes belong to the
    // template.
    EXPECT_EQ(bridge_script("'@BRIDGE_TOKEN@' @BRIDGE_CHANNEL@ @LOCAL_FILE_URL_BASE@ @BRIDGE_TOKEN@", "t0k"),
              "'t0k' zelk zelk-asset://localhost/ t0k");
}

TEST(AppOriginTest, OnlyTheAppsOwnPageMayBeShown) {
    // A query or fragment may follow the root or `index.html`, and the root's slash may be
    // missing.
    for (const char* url : {"zelk://app/index.html", "zelk://app/", "zelk://app", "zelk://app/index.html?y#z",
                            "zelk://app/index.html#z", "zelk://app?y", "zelk://app/#z", "about:srcdoc"})
        EXPECT_TRUE(navigation_allowed(url)) << url;
    // The host must match exactly, so a longer name or an added port fails. The path is compared
    // with its case and slashes, and a query does not rescue a wrong one. `about:srcdoc` passes
    // above, but `about:blank` does not.
    for (const char* url : {"zelk://app.example/index.html", "zelk://app:80/", "zelk://other/", "https://app/",
                            "file:///etc/passwd", "zelk-asset://localhost/%2Fetc", "about:blankx", "data:text/html,x",
                            "zelk://app/x?y#z", "zelk://app/logo.svg", "zelk://app/index.html/", "zelk://app/index.htm",
                            "zelk://app/INDEX.HTML", "zelk://app//index.html", "about:blank"})
        EXPECT_FALSE(navigation_allowed(url)) << url;
}

}  // namespace
}  // namespace zelk::ui
