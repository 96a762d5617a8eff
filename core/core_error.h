#pragma once

#include <optional>
#include <string>
#include <vector>

#include <tl/expected.hpp>

#include "base/io_error.h"
#include "formats/formats_error.h"

namespace zelk::core {

// An error of the HTTP client layer: its text and the chain of texts that caused it.
// Connect: no connection or the request could not be sent; Timeout: a time limit ran out;
// Body: the response body broke off; Request: a URL or protocol the client refuses;
// Redirect: more redirects in a row than allowed; Aborted: the caller stopped the transfer.
struct HttpError {
    enum class Kind { Connect, Timeout, Status, Body, Request, Redirect, Aborted, Other };
    Kind kind = Kind::Other;
    std::string message;
    std::vector<std::string> causes;

    std::string to_string() const { return message; }
    bool operator==(const HttpError&) const = default;
};

// An error of the YAML reader or writer: its text and the chain of texts that caused it.
struct YamlError {
    std::string message;
    std::vector<std::string> causes;

    std::string to_string() const { return message; }
    bool operator==(const YamlError&) const = default;
};

// The error of everything above the archive formats. A FormatsError travels inside it
// unchanged as the Format variant.
class CoreError {
public:
    enum class Kind {
        Io,
        Format,
        Network,
        Config,
        SelfUpdate,
        DownloadFailed,
        PatchFailed,
        AuthFailed,
        UpdateFailed,
        InvalidConfig,
        SignatureInvalid,
    };

    // The conversions applied where an error crosses into core code.
    CoreError(IoError io) : kind_(Kind::Io), io_(std::move(io)) {}                          // NOLINT
    CoreError(formats::FormatsError format) : kind_(Kind::Format), format_(std::move(format)) {}  // NOLINT
    CoreError(HttpError http) : kind_(Kind::Network), http_(std::move(http)) {}              // NOLINT
    CoreError(YamlError yaml) : kind_(Kind::Config), yaml_(std::move(yaml)) {}               // NOLINT

    // Raised by nothing today (a failed self-update is an UpdateFailed or the error that
    // caused it); it stays because the kinds and their display texts are a fixed set,
    // numbered in this order.
    static CoreError self_update(std::string text) { return CoreError(Kind::SelfUpdate, std::move(text)); }
    static CoreError download_failed(std::string text) { return CoreError(Kind::DownloadFailed, std::move(text)); }
    static CoreError patch_failed(std::string text) { return CoreError(Kind::PatchFailed, std::move(text)); }
    static CoreError auth_failed(std::string text) { return CoreError(Kind::AuthFailed, std::move(text)); }
    static CoreError update_failed(std::string text) { return CoreError(Kind::UpdateFailed, std::move(text)); }
    static CoreError invalid_config(std::string text) { return CoreError(Kind::InvalidConfig, std::move(text)); }
    static CoreError signature_invalid(std::string text) { return CoreError(Kind::SignatureInvalid, std::move(text)); }

    Kind kind() const { return kind_; }
    const std::string& text() const { return text_; }
    const std::optional<IoError>& io() const { return io_; }
    const std::optional<formats::FormatsError>& format() const { return format_; }
    const std::optional<HttpError>& http() const { return http_; }
    const std::optional<YamlError>& yaml() const { return yaml_; }

    // The display text ("Patch failed: ...").
    std::string to_string() const;
    // The display texts of the source chain below this error, nearest first: the wrapped
    // error, then what caused that, and so on. Empty for the text variants.
    std::vector<std::string> causes() const;

    bool operator==(const CoreError&) const = default;

private:
    CoreError(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}

    Kind kind_;
    std::string text_;
    std::optional<IoError> io_;
    std::optional<formats::FormatsError> format_;
    std::optional<HttpError> http_;
    std::optional<YamlError> yaml_;
};

template <typename T>
using CoreResult = tl::expected<T, CoreError>;

// "Error: " and the description with its causes, as start-up prints it.
std::string error_report(const CoreError& error);

}  // namespace zelk::core
