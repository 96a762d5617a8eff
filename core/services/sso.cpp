#include "core/services/sso.h"

#include <fmt/format.h>

#include "base/http_status.h"
#include "base/log.h"
#include "base/log_targets.h"
#include "base/result.h"
#include "core/http/body_collector.h"
#include "core/http/url_encoding.h"
#include "core/http/user_agent.h"
#include "core/json/json_document.h"
#include "core/json/record_json.h"

namespace zelk::core {

namespace {

constexpr std::string_view log_target = log::targets::sso;

// A token answer is a few hundred bytes; a longer body is refused instead of filling the memory.
constexpr std::uint64_t max_token_answer = 64 * 1024;

// Shared by the login address and the exchange, so that both report a missing section with the
// same text.
CoreError not_configured() { return CoreError::invalid_config("SSO not configured"); }

// The decoding failure as the HTTP client's error, so that it reads as a Network error.
CoreError undecodable(const std::string& detail) {
    return CoreError(HttpError{HttpError::Kind::Body, fmt::format("error decoding response body: {}", detail), {}});
}

}  // namespace

tl::expected<TokenResponse, std::string> parse_token_response(std::string_view text) {
    const nlohmann::json document = ZELK_TRY(parse_json_document(text, DuplicateKeys::Refuse));
    auto token = read_record_json<TokenResponse>(document, RecordForm::ObjectOrTuple);
    if (!token) return tl::unexpected(record_fault_text(token.error(), "a token answer object"));
    return std::move(*token);
}

// The "?" is added here, so login_url is expected to have no query of its own.
CoreResult<std::string> build_login_url(const Config& config) {
    if (!config.sso) return tl::unexpected(not_configured());
    const SsoConfig& sso = *config.sso;
    if (!sso.enabled) return tl::unexpected(CoreError::auth_failed("SSO is disabled"));
    // The address and the client id go in as configured: the operator writes them as the
    // provider expects them.
    return fmt::format("{}?client_id={}&redirect_uri={}&response_type=code", sso.login_url, sso.client_id,
                       percent_encode_unreserved(sso.redirect_uri));
}

CoreResult<SsoClient> SsoClient::create(Config config) {
    HttpClientOptions options = with_user_agent(HttpClientOptions{});
    // The exchange waits as long as the provider takes.
    options.total_timeout = std::chrono::milliseconds::zero();
    auto http = HttpClient::create(std::move(options));
    if (!http) return tl::unexpected(CoreError(std::move(http.error())));
    // Copies of an SsoClient share this one HTTP client, while each has its own Config.
    return SsoClient(std::move(config), std::move(*http));
}

CoreResult<TokenResponse> SsoClient::exchange_code(const std::string& code) const {
    if (!config_.sso) return tl::unexpected(not_configured());
    const SsoConfig& sso = *config_.sso;
    log::info(log_target, "Exchanging authorization code for token");
    // The redirect address comes from the same setting as in build_login_url, because OAuth
    // providers expect the two to match. It is passed unencoded, since form_urlencode does the
    // encoding.
    const std::string body = form_urlencode({{"grant_type", "authorization_code"},
                                             {"code", code},
                                             {"client_id", sso.client_id},
                                             {"redirect_uri", sso.redirect_uri}});
    // The body of a refused exchange is not read: only its status is reported.
    BodyCollector collector(max_token_answer, BodyWanted::OnSuccess);
    // The post runs first, as an argument, and feeds the collector through its receiver; finish
    // then joins the outcome and the collected body.
    auto answer = collector.finish(
        http_->post(sso.token_url, "application/x-www-form-urlencoded", body, collector.receiver()), sso.token_url);
    if (!answer) return tl::unexpected(CoreError(std::move(answer.error())));
    // The status must be tested before parsing: a refused answer has no collected body, and
    // parsing it would report a decoding error instead of the HTTP status.
    if (!answer->head.is_success())
        return tl::unexpected(
            CoreError::auth_failed(fmt::format("Token exchange failed: HTTP {}", status_text(answer->head.status))));
    // A view of the bytes held by answer, which must outlive the parsing.
    const std::string_view text(reinterpret_cast<const char*>(answer->body.data()), answer->body.size());
    auto token = parse_token_response(text);
    if (!token) return tl::unexpected(undecodable(token.error()));
    log::info(log_target, "Successfully obtained access token");
    return std::move(*token);
}

}  // namespace zelk::core
