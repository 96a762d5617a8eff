/*
 * Checks three steps of a version check: reading a version text, ordering two versions, and
 * reading the JSON document that announces a release. Values from parse_version feed
 * compare_versions, which is tried on every pair of one ascending list. parse_version_info works
 * apart from them: it keeps the version as raw text, so the spaces and the v in " v1.2.0 " survive
 * it. Its faults are plain strings, while parse_version fails with a CoreError.
 */
#include "core/services/self_update/version.h"

#include <gtest/gtest.h>

#include "core/services/self_update/version_info.h"

namespace zelk::core {
namespace {

TEST(ParseVersionTest, AcceptsStrictSemverAfterTrimAndLowerCaseV) {
    struct Case {
        std::string text;
        SemanticVersion expected;
    };
    // The bytes around the fourth text are U+00A0 and U+3000, so trimming covers Unicode white
    // space too. Its literal is split because a hex escape would take in the digit 1 that follows.
    // Build parts stay text, which keeps the zero of "07", and 18446744073709551615 is the largest
    // 64-bit number.
    const Case cases[] = {
        {"1.0.1", {1, 0, 1, {}, {}}},
        {" v1.2.0 ", {1, 2, 0, {}, {}}},
        {"vv1.2.0", {1, 2, 0, {}, {}}},
        {"\xC2\xA0" "1.2.0\xE3\x80\x80", {1, 2, 0, {}, {}}},
        {"1.0.2-rc.1", {1, 0, 2, {"rc", "1"}, {}}},
        {"1.0.1+07", {1, 0, 1, {}, {"07"}}},
        {"1.0.0-x-y.0+build.2-a", {1, 0, 0, {"x-y", "0"}, {"build", "2-a"}}},
        {"18446744073709551615.0.0", {18446744073709551615ULL, 0, 0, {}, {}}},
    };
    for (const Case& c : cases) {
        auto version = parse_version(c.text);
        ASSERT_TRUE(version.has_value()) << c.text << ": " << version.error().to_string();
        EXPECT_EQ(*version, c.expected) << c.text;
    }
}

TEST(ParseVersionTest, RefusesWithTheTextAsGiven) {
    // 18446744073709551616 is one more than 64 bits can hold. " v1.2 " shows that the message
    // quotes the text before trimming.
    for (std::string text : {"1.2", "V1.2.0", "01.2.0", "1.02.0", "1.2.0-01", "1.2.0-", "1.2.0+", "1.2.0-a..b",
                             "1.2.0+a_b", "1.2.0 x", "", "v", "18446744073709551616.0.0", " v1.2 "}) {
        auto version = parse_version(text);
        ASSERT_FALSE(version.has_value()) << text;
        EXPECT_EQ(version.error().kind(), CoreError::Kind::UpdateFailed);
        const std::string prefix = "Update failed: Version '" + text + "' is not valid semver: ";
        EXPECT_TRUE(version.error().to_string().starts_with(prefix)) << version.error().to_string();
        EXPECT_GT(version.error().to_string().size(), prefix.size()) << "the fault is described";
    }
}

TEST(CompareVersionsTest, PrecedenceThenBuildMetadata) {
    // Each list runs from lowest to highest.
    const std::vector<std::string> ascending = {
        "1.0.1-alpha", "1.0.1-alpha.1", "1.0.1-alpha.beta", "1.0.1-beta", "1.0.1-beta.2", "1.0.1-beta.11",
        "1.0.1-rc.1", "1.0.1", "1.0.1+7", "1.0.1+07", "1.0.1+8", "1.0.1+8.0", "1.0.1+a", "1.0.1+b",
        "1.0.2-rc.1", "1.0.2", "1.1.0", "2.0.0",
    };
    // Runs all 18 x 18 pairs, so each order is also checked reversed and each version against
    // itself. Every entry must parse, because the results are dereferenced directly.
    for (std::size_t low = 0; low < ascending.size(); ++low) {
        for (std::size_t high = 0; high < ascending.size(); ++high) {
            const auto order = compare_versions(*parse_version(ascending[low]), *parse_version(ascending[high]));
            // The order of the indexes is the expected answer: beta.2 at 4 and beta.11 at 5 give
            // less, so numeric parts compare as numbers. Build metadata breaks ties, with +7
            // before +07.
            EXPECT_EQ(order, low <=> high) << ascending[low] << " vs " << ascending[high];
        }
    }
}

TEST(VersionInfoTest, ObjectAndArrayForms) {
    const VersionInfo expected{" v1.2.0 ", "https://x/p.zip", "notes", true};
    // Object keys may come in any order and x is ignored; the array form goes by position, in the
    // order of VersionInfo's fields.
    for (std::string text : {
             R"({"changelog":"notes","required":true,"version":" v1.2.0 ","download_url":"https://x/p.zip","x":1})",
             // A key repeated inside a member that is not read does not count.
             R"({"changelog":"notes","required":true,"version":" v1.2.0 ","download_url":"https://x/p.zip",
                 "x":{"k":1,"k":[{"j":1,"j":2}]}})",
             R"([" v1.2.0 ","https://x/p.zip","notes",true])",
             " [\" v1.2.0 \",\"https://x/p.zip\",\"notes\",true]\n\t ",
         }) {
        auto info = parse_version_info(text);
        ASSERT_TRUE(info.has_value()) << text << ": " << info.error();
        EXPECT_EQ(*info, expected);
    }
}

TEST(VersionInfoTest, RefusesIncompleteMistypedDuplicatedOrTrailing) {
    for (std::string text : {
             R"({"version":"1.2.0","download_url":"u","changelog":"c"})",
             R"({"version":"1.2.0","download_url":"u","changelog":"c","required":"yes"})",
             R"({"version":1,"download_url":"u","changelog":"c","required":false})",
             R"({"version":"1.2.0","version":"1.3.0","download_url":"u","changelog":"c","required":false})",
             // The document's own object refuses any key given twice, one it does not read too.
             R"({"version":"1.2.0","download_url":"u","changelog":"c","required":false,"x":1,"x":2})",
             R"(["1.2.0","u","c"])",
             R"(["1.2.0","u","c",false,1])",
             R"({"version":"1.2.0","download_url":"u","changelog":"c","required":false} x)",
             R"("1.2.0")",
             "",
         }) {
        EXPECT_FALSE(parse_version_info(text).has_value()) << text;
    }
}

TEST(VersionInfoTest, FaultsNameKindAndPlaceWithoutQuotingTheBody) {
    const std::pair<std::string, std::string> cases[] = {
        {R"({"version":"1.2.0","download_url":secret-token})",
         "parse error at line 1, column 35: syntax error while parsing value - invalid literal"},
        {"{\"version\":\"1.2.0\",\n \"download_url\":\"u\"} secret",
         "parse error at line 2, column 22: syntax error while parsing value - invalid literal"},
        {R"({"version":"1.2.0","x":1,"x":"secret"})", "duplicate field `x`"},
    };
    for (const auto& [text, fault] : cases) {
        auto info = parse_version_info(text);
        ASSERT_FALSE(info.has_value()) << text;
        EXPECT_EQ(info.error(), fault) << text;
    }
}

}  // namespace
}  // namespace zelk::core
