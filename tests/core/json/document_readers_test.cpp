// Every reader of a JSON document from a server or a signed file, held to the same two rules:
// nothing but white space after the document (a NUL byte included), and no nesting past
// text::max_json_nesting levels, also inside a member the reader never looks at.
#include <functional>
#include <optional>
#include <type_traits>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/text/json_nesting.h"
#include "core/json/json_document.h"
#include "core/services/news_feed.h"
#include "core/services/server_checker.h"
#include "core/services/self_update/release_update.h"
#include "core/services/self_update/version_info.h"
#include "core/services/sso.h"
#include "core/verifier/file_manifest.h"
#include "support/temp_dir.h"

namespace zelk::core {
namespace {

// A reader's error text, or nullopt when it takes the document.
using Reader = std::function<std::optional<std::string>(std::string_view)>;

template <typename Result>
std::optional<std::string> error_of(const Result& result) {
    if (result) return std::nullopt;
    if constexpr (std::is_same_v<typename Result::error_type, std::string>)
        return result.error();
    else
        return result.error().to_string();
}

struct DocumentReader {
    std::string name;
    Reader read;
    // A document it takes: an object, so that an ignored member can be put first in it.
    std::string valid;
    // Its errors for a stray byte after the document and for nesting too deep, each at the
    // column in its braces (all the documents here are one line).
    std::string stray;
    std::string too_deep;
};

std::string at_column(const std::string& format, std::size_t column) {
    return fmt::format(fmt::runtime(format), column);
}

const std::string stray_byte = "parse error at line 1, column {}: syntax error while parsing value - invalid literal";
const std::string nested = fmt::format("parse error at line 1, column {{}}: nested deeper than {} levels", text::max_json_nesting);
const std::string release_prefix = "Update failed: The release document is not JSON: ";

const std::vector<DocumentReader>& readers() {
    static const std::vector<DocumentReader> all = {
        {"news", [](std::string_view text) { return error_of(parse_news_document(text)); },
         R"({"success": true, "data": [{"title": "t", "category": "c"}]})", stray_byte, nested},
        {"token", [](std::string_view text) { return error_of(parse_token_response(text)); },
         R"({"access_token": "a", "token_type": "bearer", "expires_in": 5})", stray_byte, nested},
        {"version", [](std::string_view text) { return error_of(parse_version_info(text)); },
         R"({"version": "2.0.0", "download_url": "https://x/p", "changelog": "c", "required": false})", stray_byte,
         nested},
        {"status", [](std::string_view text) { return error_of(read_status_document(text)); },
         R"({"players": 3})", stray_byte, nested},
        {"release", [](std::string_view text) { return error_of(parse_release(text)); },
         R"({"tag_name": "v2", "assets": [{"name": "a", "url": "https://x/a", "size": 1}]})",
         release_prefix + stray_byte, release_prefix + nested},
        {"manifest", [](std::string_view text) { return error_of(parse_file_manifest(test::bytes_of(text))); },
         R"({"files": [{"path": "a", "checksum": "00", "size": 1}]})", "trailing characters at line 1 column {}",
         fmt::format("nested deeper than {} levels at line 1 column {{}}", text::max_json_nesting)},
    };
    return all;
}

// The valid document with a first member `deep` the reader ignores, nested `depth` levels
// in all with the document's own object.
std::string with_ignored_nesting(const std::string& valid, std::size_t depth) {
    return R"({"deep": )" + std::string(depth - 1, '[') + std::string(depth - 1, ']') + ", " + valid.substr(1);
}

TEST(DocumentReaders, TakeTheirDocumentWithTrailingWhiteSpaceAndTheDeepestNestingAllowed) {
    for (const DocumentReader& reader : readers()) {
        for (const std::string& text :
             {reader.valid, reader.valid + " \r\n\t", with_ignored_nesting(reader.valid, text::max_json_nesting)}) {
            const auto error = reader.read(text);
            EXPECT_FALSE(error) << reader.name << ": " << *error;
        }
    }
}

TEST(DocumentReaders, RefuseANulByteAfterTheDocumentAsAnyStrayByte) {
    const std::string nul(1, '\0');
    for (const DocumentReader& reader : readers()) {
        const std::size_t length = reader.valid.size();
        struct Case {
            std::string text;
            std::size_t column;
        };
        for (const Case& c : std::vector<Case>{{reader.valid + nul, length + 1},
                                               {reader.valid + nul + "{}", length + 1},
                                               {reader.valid + "  " + nul + " ", length + 3},
                                               {reader.valid + "  x", length + 3}}) {
            const auto error = reader.read(c.text);
            ASSERT_TRUE(error) << reader.name << " took a stray byte at column " << c.column;
            EXPECT_EQ(*error, at_column(reader.stray, c.column)) << reader.name;
        }
    }
}

TEST(DocumentReaders, RefuseNestingPastTheLimitInsideAnIgnoredMember) {
    // `{"deep": ` is nine bytes; the opening bracket of level limit + 1 follows limit - 1 others.
    const std::size_t column = 9 + text::max_json_nesting;
    for (const DocumentReader& reader : readers()) {
        for (const std::string& text : {with_ignored_nesting(reader.valid, text::max_json_nesting + 1),
                                        // Unclosed, and far deeper: refused at the same place.
                                        R"({"deep": )" + std::string(100'000, '[')}) {
            const auto error = reader.read(text);
            ASSERT_TRUE(error) << reader.name;
            EXPECT_EQ(*error, at_column(reader.too_deep, column)) << reader.name;
        }
    }
}

// The status reader walks a chain of "data" objects as deep as the document goes; the chain
// counts as one level, and nesting anywhere else counts as in every other document.
TEST(DocumentReaders, TheStatusChainOfDataObjectsCountsAsOneLevel) {
    const auto document = [](std::size_t brackets) {
        std::string text;
        for (int level = 0; level < 200; ++level) text += R"({"data":)";
        text += R"({"players": 7, "x": )" + std::string(brackets, '[') + std::string(brackets, ']') + "}";
        return text + std::string(200, '}');
    };
    const auto deepest = read_status_document(document(text::max_json_nesting - 1));
    ASSERT_TRUE(deepest) << deepest.error();
    EXPECT_EQ(find_player_count(*deepest), 7u);
    // `{"players": 7, "x": ` is twenty bytes after the chain; the bracket of level 65 is the 64th.
    const auto refused = read_status_document(document(text::max_json_nesting));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), at_column(nested, 200 * 8 + 20 + text::max_json_nesting));
}

}  // namespace
}  // namespace zelk::core
