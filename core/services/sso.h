#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "core/config/config.h"
#include "core/core_error.h"
#include "core/http/http_client.h"
#include "core/json/record_fields.h"

namespace zelk::core {

// The token endpoint's answer to an authorization code.
struct TokenResponse {
    std::string access_token;
    std::string token_type;
    std::uint64_t expires_in = 0;
    std::optional<std::string> refresh_token;
    bool operator==(const TokenResponse&) const = default;
};

template <>
struct RecordFields<TokenResponse> {
    ZELK_RECORD_NAME(TokenResponse);
    template <typename Record, typename Visitor>
    static void visit(Record& r, Visitor& v) {
        v.required("access_token", r.access_token);
        v.required("token_type", r.token_type);
        v.required("expires_in", r.expires_in);
        v.optional("refresh_token", r.refresh_token);
    }
};

// An object with the four members (others ignored, none twice), or an array of the four
// values in that order. Fails with a text that names the fault and never quotes the body.
tl::expected<TokenResponse, std::string> parse_token_response(std::string_view text);

// The provider's authorization address: login_url, "?client_id=" with the client id as
// configured, "&redirect_uri=" with the redirect address percent-encoded, and
// "&response_type=code". Fails with InvalidConfig "SSO not configured" without an sso
// section, AuthFailed "SSO is disabled" when it is not enabled.
CoreResult<std::string> build_login_url(const Config& config);

// One exchange of an authorization code for a token, on a configuration copy of its own.
class SsoClient {
public:
    // Fails with a Network error when the HTTP client cannot be built.
    static CoreResult<SsoClient> create(Config config);

    // POSTs the code to the token endpoint. Fails with InvalidConfig "SSO not configured"
    // without an sso section (enabled is not consulted), a Network error when no answer comes
    // or its body is no token answer, AuthFailed "Token exchange failed: HTTP {}" for a status
    // outside 2xx. The token is never logged.
    CoreResult<TokenResponse> exchange_code(const std::string& code) const;

private:
    SsoClient(Config config, std::shared_ptr<HttpClient> http) : config_(std::move(config)), http_(std::move(http)) {}

    Config config_;
    std::shared_ptr<HttpClient> http_;
};

}  // namespace zelk::core
