#include "core/apply/patch_type.h"

#include <gtest/gtest.h>

#include "base/utf8_path.h"

namespace zelk::core {
namespace {

TEST(PatchTypeTest, TypeTable) {
    struct Case {
        std::string path;
        std::string type;
    };
    const Case cases[] = {
        {"PATCH.ZELK", "zelk"},     {"a.tar.thor", "thor"},   {"fix.Zgp", "zgp"},     {"update", ""},
        {".zgp", ""},               {"..zgp", "zgp"},         {"x.grf", "grf"},       {"old.GPF", "gpf"},
        {"data.RGZ", "rgz"},        {"name.", ""},            {"/work/dir/p.THOR", "thor"},
        {"dir.d/update", ""},       {"a/..", ""},             {"/", ""},              {"a/", ""},
        {"fix.thor/", "thor"},      {"dir/p.Zgp/.", "zgp"},   {"./", ""},             {"a/../", ""},
        {"p.\xC3\x89x", "\xC3\x89x"},  // only ASCII letters change case
        {"p.\xFFthor", ""},            // not valid UTF-8
    };
    for (const Case& c : cases) EXPECT_EQ(patch_type(path_from_utf8(c.path)), c.type) << c.path;
}

}  // namespace
}  // namespace zelk::core
