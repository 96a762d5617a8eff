/*
 * Fixes the user-visible texts of the error types and the way they nest. Lower-level errors
 * convert implicitly into FormatsError or CoreError, which put a prefix before the inner text and
 * keep the inner error as a cause. error_report() then prints the outer text followed by those
 * causes, so a changed prefix or chain shows up in the tables here as well as in the report tests.
 */
#include "core/core_error.h"

#include <gtest/gtest.h>

#include "base/error_report.h"

namespace zelk::core {
namespace {

using formats::FormatsError;

// The version cases show lowercase hexadecimal without padding: 0xABCD gives "0xabcd" and zero
// gives "0x0". Custom text is passed through with no prefix.
TEST(FormatsErrorTest, DisplayTextsFollowTheTable) {
    struct Case {
        FormatsError error;
        std::string text;
    };
    const Case cases[] = {
        {IoError::unexpected_eof(), "IO error: failed to fill whole buffer"},
        {FormatsError::invalid_grf_header(), "Invalid GRF header"},
        {FormatsError::invalid_grf_version(0x301), "Invalid GRF version: 0x301"},
        {FormatsError::invalid_grf_version(0), "Invalid GRF version: 0x0"},
        {FormatsError::invalid_grf_version(0xABCD), "Invalid GRF version: 0xabcd"},
        {FormatsError::invalid_thor_header(), "Invalid THOR header"},
        {FormatsError::invalid_rgz_format(), "Invalid RGZ format"},
        {FormatsError::decompression("bad"), "Decompression error: bad"},
        {FormatsError::compression("bad"), "Compression error: bad"},
        {FormatsError::decryption(), "Decryption error"},
        {FormatsError::file_not_found("data\\a.bmp"), "File not found: data\\a.bmp"},
        {FormatsError::invalid_file_entry(), "Invalid file entry"},
        {FormatsError::unsupported("x"), "Unsupported operation: x"},
        {FormatsError::custom("GRF offset overflow"), "GRF offset overflow"},
    };
    for (const Case& c : cases) EXPECT_EQ(c.error.to_string(), c.text);
    // Only the wrapped error has a source; a custom one returns a null pointer, so callers must
    // test it before dereferencing.
    EXPECT_EQ(FormatsError(IoError::unexpected_eof()).source()->to_string(), "failed to fill whole buffer");
    EXPECT_EQ(FormatsError::custom("x").source(), nullptr);
}

// Causes run from the outermost wrapped error to the innermost and leave out the CoreError's own
// text. An end-of-file error inside a FormatsError therefore yields two entries, the first still
// carrying the "IO error: " prefix. Errors built from a plain message have none.
TEST(CoreErrorTest, DisplayTextsAndSourcesFollowTheTable) {
    struct Case {
        CoreError error;
        std::string text;
        std::vector<std::string> causes;
    };
    const Case cases[] = {
        {IoError::unexpected_eof(), "IO error: failed to fill whole buffer", {"failed to fill whole buffer"}},
        {FormatsError(IoError::unexpected_eof()),
         "Format error: IO error: failed to fill whole buffer",
         {"IO error: failed to fill whole buffer", "failed to fill whole buffer"}},
        {FormatsError::custom("GRF offset overflow"), "Format error: GRF offset overflow", {"GRF offset overflow"}},
        {HttpError{HttpError::Kind::Connect, "connect failed", {"refused"}},
         "Network error: connect failed",
         {"connect failed", "refused"}},
        {YamlError{"bad yaml at line 2", {}}, "Config error: bad yaml at line 2", {"bad yaml at line 2"}},
        {CoreError::self_update("x"), "Self update error: x", {}},
        {CoreError::download_failed("x"), "Download failed: x", {}},
        {CoreError::patch_failed(""), "Patch failed: ", {}},
        {CoreError::auth_failed("x"), "Authentication failed: x", {}},
        {CoreError::update_failed("x"), "Update failed: x", {}},
        {CoreError::invalid_config("x"), "Invalid configuration: x", {}},
        {CoreError::signature_invalid("x"), "Signature verification failed: x", {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.error.to_string(), c.text);
        EXPECT_EQ(c.error.causes(), c.causes) << c.text;
    }
}

// A single cause is only indented by four blanks, while two or more are numbered from 0. Further
// lines of a cause line up with its first: four blanks when unnumbered, seven after "    0: ".
// With no causes the whole "Caused by" block is dropped. The report form adds "Error: " and a
// final line break, which the description form leaves out.
TEST(ErrorReportTest, CausesAreIndentedAndNumberedWhenMoreThanOne) {
    EXPECT_EQ(error_report(CoreError::invalid_config("At least one mirror must be configured")),
              "Error: Invalid configuration: At least one mirror must be configured\n");
    EXPECT_EQ(error_report(YamlError{"did not find expected key", {}}),
              "Error: Config error: did not find expected key\n\nCaused by:\n    did not find expected key\n");
    EXPECT_EQ(error_report(FormatsError(IoError::unexpected_eof())),
              "Error: Format error: IO error: failed to fill whole buffer\n\nCaused by:\n"
              "    0: IO error: failed to fill whole buffer\n    1: failed to fill whole buffer\n");
    EXPECT_EQ(format_error_description("top", {"line one\nline two"}), "top\n\nCaused by:\n    line one\n    line two");
    EXPECT_EQ(format_error_description("top", {"a\nb", "c"}),
              "top\n\nCaused by:\n    0: a\n       b\n    1: c");
}

TEST(ErrorReportTest, ControlCharactersAreEscapedAsInLogLines) {
    // The explicit length of 30 is required because the text contains a zero byte, at which the
    // constructor without a length would stop.
    const std::string name("patch\0\x1b[2J\r\nError: forged.thor", 30);
    // The two parts treat a line break differently. In the headline it is escaped, so that stays
    // on one line; in a cause it still splits the text, but the rest starts at the indent and not
    // at column zero. Other control characters are escaped in both.
    EXPECT_EQ(format_error_report("Patch failed: " + name, {name + "\tend"}),
              "Error: Patch failed: patch\\x00\\x1b[2J\\r\\nError: forged.thor\n\nCaused by:\n"
              "    patch\\x00\\x1b[2J\\r\n    Error: forged.thor\\tend\n");
}

TEST(IoErrorTest, SystemErrorsCarryTheirCode) {
    // An error made from a system code appends that code, here 2 for ENOENT, and derives its kind
    // from it. A custom error shows just the text it was given.
    IoError error = IoError::from_errno(ENOENT);
    EXPECT_EQ(error.kind(), IoError::Kind::NotFound);
    EXPECT_EQ(error.to_string(), "No such file or directory (os error 2)");
    EXPECT_EQ(IoError::custom(IoError::Kind::InvalidData, "stream did not contain valid UTF-8").to_string(),
              "stream did not contain valid UTF-8");
    EXPECT_EQ(IoError::unexpected_eof().kind(), IoError::Kind::UnexpectedEof);
}

}  // namespace
}  // namespace zelk::core
