/*
 * Turns a CoreError into its display text and its chain of causes, which error_report joins into
 * one report. Both methods switch on kind_ to find the wrapped error that the matching constructor
 * stored.
 */
#include "core/core_error.h"

#include "base/error_report.h"

namespace zelk::core {

std::string CoreError::to_string() const {
    switch (kind_) {
    // The optional is dereferenced unchecked. This holds because each converting constructor sets
    // kind_ together with its own optional, and a new wrapped kind must do the same.
    case Kind::Io: return "IO error: " + io_->to_string();
    case Kind::Format: return "Format error: " + format_->to_string();
    case Kind::Network: return "Network error: " + http_->to_string();
    case Kind::Config: return "Config error: " + yaml_->to_string();
    case Kind::SelfUpdate: return "Self update error: " + text_;
    case Kind::DownloadFailed: return "Download failed: " + text_;
    case Kind::PatchFailed: return "Patch failed: " + text_;
    case Kind::AuthFailed: return "Authentication failed: " + text_;
    case Kind::UpdateFailed: return "Update failed: " + text_;
    case Kind::InvalidConfig: return "Invalid configuration: " + text_;
    case Kind::SignatureInvalid: return "Signature verification failed: " + text_;
    }
    return text_;
}

// The wrapped error's text comes first, although to_string() already shows it after the prefix. A
// YamlError "x" with the cause "y" gives "Config error: x" there and the chain "x", "y" here.
std::vector<std::string> CoreError::causes() const {
    std::vector<std::string> chain;
    switch (kind_) {
    case Kind::Io: chain.push_back(io_->to_string()); break;
    case Kind::Format:
        chain.push_back(format_->to_string());
        // The source pointer is null when no IO error lies beneath the format error; the chain
        // then ends with the format error.
        if (const IoError* io = format_->source()) chain.push_back(io->to_string());
        break;
    case Kind::Network:
        chain.push_back(http_->to_string());
        chain.insert(chain.end(), http_->causes.begin(), http_->causes.end());
        break;
    case Kind::Config:
        chain.push_back(yaml_->to_string());
        chain.insert(chain.end(), yaml_->causes.begin(), yaml_->causes.end());
        break;
    // The text variants wrap nothing, so to_string() already says it all.
    default: break;
    }
    return chain;
}

std::string error_report(const CoreError& error) { return format_error_report(error.to_string(), error.causes()); }

}  // namespace zelk::core
