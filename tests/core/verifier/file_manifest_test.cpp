/*
 * Tests the manifest reader, which turns JSON bytes into a list of FileEntry values or an error
 * text with a position. The manifest and its entries can each be written as an object or as a
 * fixed-length array, and both forms lead to the same entries. Refusals cover wrong types,
 * lengths, duplicates, truncation and trailing data. The error text must not echo the document,
 * and its line and column point to where reading stopped.
 */
#include "core/verifier/file_manifest.h"

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace zelk::core {
namespace {

using test::bytes_of;

// Parentheses matter: braces would select the initializer-list constructor and give a
// two-character string instead of 64 letters.
const std::string digest_a(64, 'a');

// Lets tests pass text, including raw bytes that are not UTF-8, to a reader that takes bytes.
tl::expected<FileManifest, std::string> parse(std::string_view text) { return parse_file_manifest(bytes_of(text)); }

// Unknown members are skipped at both levels, however deeply nested, and entry members may come in
// any order. The size 18446744073709551615 is 2^64 - 1 and has to survive exactly, which a detour
// through floating point would not allow.
TEST(FileManifest, ReadsTheObjectFormIgnoringOtherMembers) {
    auto manifest = parse(R"( {"version": 3, "files": [
        {"path": "data/a.txt", "checksum": ")" + digest_a + R"(", "size": 18446744073709551615, "extra": {"x": [1, {"y": null}]}},
        {"note": ["path"], "size": 0, "checksum": "", "path": "b"}
      ], "files_extra": [] }
)");
    ASSERT_TRUE(manifest) << manifest.error();
    EXPECT_EQ(manifest->files, (std::vector<FileEntry>{{"data/a.txt", digest_a, 18446744073709551615ull}, {"b", "", 0}}));
}

// The outer array has one element, the file list, which explains the three opening brackets.
// Entries choose their form one by one, so a tuple and an object can stand side by side in one
// list.
TEST(FileManifest, ReadsTheTupleFormAtBothLevels) {
    auto manifest = parse(R"([[["a", "x", 1], {"path": "b", "checksum": "y", "size": 2}]])");
    ASSERT_TRUE(manifest) << manifest.error();
    EXPECT_EQ(manifest->files, (std::vector<FileEntry>{{"a", "x", 1}, {"b", "y", 2}}));
    // An empty list is a valid manifest, unlike a document without the files member.
    auto empty = parse(R"({"files": []})");
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->files.empty());
}

// Each document is refused; the message starts with the given text and ends with the
// position, and never repeats the document's own text.
TEST(FileManifest, RefusesEverythingButAManifest) {
    struct Case {
        std::string document;
        std::string message;
    };
    // Positions mark where the fault became known: a missing field is noticed at the closing brace
    // (column 41 in the first case), trailing text at its first character (column 15), and an
    // early end at the last byte read (column 11). 18446744073709551616 is reported as floating
    // point because it exceeds the unsigned 64-bit range, and 1.0 is refused despite its whole
    // value. In [["a", "x"]] the inner array is taken as the file list, so "a" is the faulty
    // entry.
    const std::vector<Case> cases = {
        {R"({"files": [{"path": "a", "checksum": "x"}]})", "missing field `size` at line 1 column 41"},
        {R"({"files": [{"path": "a", "size": 1}]})", "missing field `checksum` at line 1"},
        {R"({"files": [{"checksum": "x", "size": 1}]})", "missing field `path` at line 1"},
        {R"({"other": 1})", "missing field `files` at line 1 column 12"},
        {R"({"files": [{"path": "a", "checksum": "x", "size": -1}]})",
         "invalid value: negative integer, expected an unsigned 64-bit integer at line 1"},
        {R"({"files": [{"path": "a", "checksum": "x", "size": "1"}]})",
         "invalid type: string, expected an unsigned 64-bit integer at line 1"},
        {R"({"files": [{"path": "a", "checksum": "x", "size": 1.5}]})",
         "invalid type: floating point number, expected an unsigned 64-bit integer"},
        {R"({"files": [{"path": "a", "checksum": "x", "size": 1.0}]})", "invalid type: floating point number"},
        {R"({"files": [{"path": "a", "checksum": "x", "size": 18446744073709551616}]})",
         "invalid type: floating point number"},
        {R"({"files": [{"path": "a", "checksum": "x", "size": null}]})", "invalid type: null"},
        {R"({"files": [{"path": "a", "checksum": "x", "size": 1, "size": 1}]})", "duplicate field `size` at line 1"},
        {R"({"files": [{"path": "a", "path": "a", "checksum": "x", "size": 1}]})", "duplicate field `path`"},
        {R"({"files": [], "files": []})", "duplicate field `files`"},
        {R"({"files": [{"path": 7, "checksum": "x", "size": 1}]})", "invalid type: integer, expected a string"},
        {R"({"files": [{"path": "a", "checksum": ["x"], "size": 1}]})", "invalid type: array, expected a string"},
        {R"({"files": {}})", "invalid type: object, expected an array of file entries"},
        {R"({"files": ["a"]})", "invalid type: string, expected a file entry object"},
        {R"("files")", "invalid type: string, expected a manifest object"},
        {R"([["a", "x"]])", "invalid type: string, expected a file entry object"},
        {R"([[["a", "x"]]])", "invalid length 2, expected an array of 3 elements"},
        {R"([[["a", "x", 1, 2]]])", "invalid length 4, expected an array of 3 elements"},
        {R"([])", "invalid length 0, expected an array of 1 element"},
        {R"([[], []])", "invalid length 2, expected an array of 1 element"},
        {"\xEF\xBB\xBF{\"files\": []}", "byte-order mark before the JSON value at line 1 column 1"},
        {"{\"files\": []} x", "trailing characters at line 1 column 15"},
        {"{\"files\": []}{}", "trailing characters"},
        {"{\"files\": [],\n  \"secret-text\": tru}", "syntax error at line 2 column"},
        {"{\"files\": [{\"path\": \"\xFF\", \"checksum\": \"x\", \"size\": 1}]}", "syntax error at line 1"},
        {"{\"files\": [", "unexpected end of input at line 1 column 11"},
        {"", "unexpected end of input at line 1 column 0"},
        {"{\"files\": [], // note\n}", "syntax error"},
    };
    for (const Case& c : cases) {
        auto manifest = parse(c.document);
        ASSERT_FALSE(manifest) << c.document;
        // Matched as a prefix, so a case can leave the column open where it adds nothing.
        EXPECT_TRUE(manifest.error().starts_with(c.message)) << c.document << " -> " << manifest.error();
        EXPECT_NE(manifest.error().find(" at line "), std::string::npos) << manifest.error();
        EXPECT_EQ(manifest.error().find("secret-text"), std::string::npos) << manifest.error();
        // The unfinished literal "tru" comes from the document, so it must not show up. The check
        // runs for all cases, which means that a message worded with those letters, such as
        // "structure", would fail as well.
        EXPECT_EQ(manifest.error().find("tru"), std::string::npos) << manifest.error();
    }
}

// An interrupted download must not pass for a shorter manifest. The document is one object, so
// only its last brace completes it, and cutting it at any earlier length has to give an error.
// Nested values, a literal and an exponent put cuts inside each kind of token.
TEST(FileManifest, EveryPrefixOfAManifestIsRefused) {
    const std::string document =
        R"({"files": [{"path": "a", "checksum": "x", "size": 1, "more": [null, true, {"k": -2.5e3}]}, ["b", "y", 2]]})";
    // Confirms that the whole document parses; otherwise the refusals below would prove nothing.
    ASSERT_TRUE(parse(document));
    for (std::size_t length = 0; length < document.size(); ++length) {
        auto manifest = parse(std::string_view(document).substr(0, length));
        ASSERT_FALSE(manifest) << length;
        // The document has no line break, so the reported line is 1 at any cut.
        EXPECT_NE(manifest.error().find(" at line 1 column "), std::string::npos) << manifest.error();
    }
}

TEST(FileManifest, CountsLinesAndColumnsOfTheStoppingPoint) {
    auto manifest = parse("{\n  \"files\": [\n    {\"path\": \"a\", \"checksum\": \"x\", \"size\": -5}\n  ]\n}\n");
    ASSERT_FALSE(manifest);
    EXPECT_EQ(manifest.error(), "invalid value: negative integer, expected an unsigned 64-bit integer at line 3 column 46");
}

}  // namespace
}  // namespace zelk::core
