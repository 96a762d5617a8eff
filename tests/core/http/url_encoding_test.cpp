/*
 * Runs tables of input and exact expected output through percent_encode_unreserved and
 * form_urlencode.
 */
#include "core/http/url_encoding.h"

#include <gtest/gtest.h>

namespace zelk::core {
namespace {

TEST(UrlEncoding, PercentEncodingKeepsOnlyTheUnreservedBytes) {
    const std::pair<std::string, std::string> cases[] = {
        {"a b/c~d", "a%20b%2Fc~d"},
        {"AZaz09-._~", "AZaz09-._~"},
        {"http://127.0.0.1:8080/cb?x=1&y", "http%3A%2F%2F127.0.0.1%3A8080%2Fcb%3Fx%3D1%26y"},
        {"*+%", "%2A%2B%25"},
        {"\u00e9\x7f", "%C3%A9%7F"},
        {"", ""},
    };
    for (const auto& [text, encoded] : cases) EXPECT_EQ(percent_encode_unreserved(text), encoded) << text;
}

// Differs from the percent table on space, "*" and "~": a space becomes "+", "*" stays as it is
// and "~" turns into %7E. Pairs keep their order, and an empty name or value still gets its "=",
// so {"", "2"} gives "=2".
TEST(UrlEncoding, FormEncodingFollowsTheWhatwgSerialiser) {
    const std::pair<FormFields, std::string> cases[] = {
        {{{"code", "a b"}}, "code=a+b"},
        {{{"code", "x~y"}}, "code=x%7Ey"},
        {{{"keep", "AZaz09*-._"}}, "keep=AZaz09*-._"},
        {{{"odd", "+&=/%"}}, "odd=%2B%26%3D%2F%25"},
        {{{"text", "\u00e9"}}, "text=%C3%A9"},
        {{{"a", "1"}, {"b c", ""}, {"", "2"}}, "a=1&b+c=&=2"},
        {{}, ""},
    };
    for (const auto& [fields, encoded] : cases) EXPECT_EQ(form_urlencode(fields), encoded) << encoded;
}

}  // namespace
}  // namespace zelk::core
