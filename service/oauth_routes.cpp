// The authorisation-code grant on the service root: /oauth/authorize and /oauth/token.
#include <sstream>

#include "service/detail/service_impl.h"

namespace PlokSample {

using detail::Exchange;
using detail::Json;

namespace {

// Only loopback redirect addresses are accepted (a native application's receiver); anything
// else would let a crafted link send the user's code to a stranger.
bool IsAllowedRedirect(std::string_view uri) {
    // The scheme must match exactly, in lower case. A fragment is refused because WithQuery
    // appends to the end of the address, and parameters placed after a '#' would never reach the
    // receiver.
    constexpr std::string_view kScheme = "http://";
    if (!uri.starts_with(kScheme) || uri.find('#') != std::string_view::npos) {
        return false;
    }
    std::string_view rest = uri.substr(kScheme.size());
    // The authority ends at the first slash or question mark, or at the end of the address, and
    // keeps its port.
    std::string_view authority = rest.substr(0, rest.find_first_of("/?"));
    // In user@host the real host comes after the '@', so a loopback name in front of it could
    // disguise another destination.
    if (authority.find('@') != std::string_view::npos) {
        return false;
    }
    return detail::IsLoopbackHostHeader(authority);
}

// Keeps a query that the address already has: "/cb?x=1" with code abc and state 1 becomes
// "/cb?x=1&code=abc&state=1", and "/cb" becomes "/cb?code=abc&state=1". Only the values are
// encoded, so keys must be plain names.
std::string WithQuery(const std::string& uri,
                      const std::vector<std::pair<std::string, std::string>>& pairs) {
    std::string out = uri;
    char separator = uri.find('?') == std::string::npos ? '?' : '&';
    for (const auto& [key, value] : pairs) {
        out += separator;
        out += key + "=" + detail::PercentEncode(value);
        separator = '&';
    }
    return out;
}

// The title is escaped here but the body is inserted as HTML, so callers must escape whatever they
// put into it. The page may carry a one-time request id, hence no caching, and it may not be
// framed, so that another site cannot lay the approval buttons under its own page.
void SendPage(detail::HttpResponse& res, int status, const std::string& title,
              const std::string& body) {
    std::string html = "<!DOCTYPE html>\n<html>\n<head><meta charset=\"utf-8\"><title>" +
                       detail::HtmlEscape(title) + "</title></head>\n<body>\n<h1>" +
                       detail::HtmlEscape(title) + "</h1>\n" + body + "</body>\n</html>\n";
    res.status = status;
    res.SetHeader("Cache-Control", "no-store");
    res.SetHeader("X-Frame-Options", "DENY");
    res.SetContent(html, "text/html; charset=utf-8");
}

// The location can hold a fresh code, so it must not be cached. Browsers follow a 302 with a GET,
// also after the posted approval form.
void Redirect(detail::HttpResponse& res, const std::string& location) {
    res.status = 302;
    res.SetHeader("Location", location);
    res.SetHeader("Cache-Control", "no-store");
    res.SetContent("", "text/plain");
}

// Splits at runs of whitespace, so doubled or trailing spaces give no empty names and an empty
// scope gives an empty list.
std::vector<std::string> SplitScopes(const std::string& scope) {
    std::vector<std::string> names;
    std::istringstream words(scope);
    for (std::string name; words >> name;) {
        names.push_back(name);
    }
    return names;
}

}  // namespace

// The grant passes through here in up to three requests: GET authorize stores the request and
// shows the page, POST authorize takes it back and redirects with a code, and POST token trades
// that code for a token. The state between them lives in the oauth member. Paths that are not
// exactly two segments under "oauth" are left to the other route groups.
bool SampleService::Impl::RouteOAuth(Exchange& ex) {
    const auto& s = ex.target.segments;
    if (s.size() != 2 || s[0] != "oauth") {
        return false;
    }
    auto& res = ex.res;
    const std::string& appName = options.applicationName;

    auto redirectWithCode = [&](detail::AuthorizationRequest request) {
        std::vector<std::pair<std::string, std::string>> pairs;
        // The address and the state are copied out before the request is moved into IssueCode, as
        // both are needed for the redirect afterwards.
        std::string redirect = request.redirectUri;
        std::optional<std::string> state = request.state;
        pairs.emplace_back("code", oauth.IssueCode(std::move(request)));
        if (state) {
            pairs.emplace_back("state", *state);
        }
        Redirect(res, WithQuery(redirect, pairs));
    };
    // For use only once the redirect address has been accepted, since it sends the browser there.
    // The state goes back unchanged, and only if the client sent one, so that the client can match
    // the answer to its request.
    auto redirectWithError = [&](const detail::AuthorizationRequest& request, const char* error) {
        std::vector<std::pair<std::string, std::string>> pairs{{"error", error}};
        if (request.state) {
            pairs.emplace_back("state", *request.state);
        }
        Redirect(res, WithQuery(request.redirectUri, pairs));
    };

    if (s[1] == "authorize" && (ex.req.method == "GET" || ex.req.method == "HEAD")) {
        // A missing id, address or scope becomes an empty string, while state and challenge stay
        // optional because the code below treats absent and empty differently.
        detail::AuthorizationRequest request;
        request.clientId = ex.Param("client_id").value_or("");
        request.redirectUri = ex.Param("redirect_uri").value_or("");
        request.scope = ex.Param("scope").value_or("");
        request.state = ex.Param("state");
        request.codeChallenge = ex.Param("code_challenge");
        // Faults of the client or the redirect address are shown here, never redirected.
        if (request.clientId != options.applicationId) {
            SendPage(res, 400, "Unknown application",
                     "<p>No application is registered under the id \"" +
                         detail::HtmlEscape(request.clientId) + "\".</p>\n");
            return true;
        }
        if (!IsAllowedRedirect(request.redirectUri)) {
            SendPage(res, 400, "Redirect address not allowed",
                     "<p>The redirect address \"" + detail::HtmlEscape(request.redirectUri) +
                         "\" is not an http address on this computer.</p>\n");
            return true;
        }
        // From here on the client and its address are known to be good, so errors go back to the
        // application instead of being shown to the user.
        if (ex.Param("response_type").value_or("") != "code") {
            redirectWithError(request, "unsupported_response_type");
            return true;
        }
        auto method = ex.Param("code_challenge_method");
        // Challenge and method come together or not at all: a challenge alone, a method alone, a
        // method other than S256 and an empty challenge are all refused. Leaving out both is
        // accepted.
        if ((request.codeChallenge && (!method || *method != "S256")) ||
            (!request.codeChallenge && method) ||
            (request.codeChallenge && request.codeChallenge->empty())) {
            redirectWithError(request, "invalid_request");
            return true;
        }
        // Automatic approval skips only the page; all the checks above have already run.
        if (options.autoApprove) {
            redirectWithCode(std::move(request));
            return true;
        }
        // Split before the request is moved into AddPending, because the page below still lists
        // the scopes.
        std::vector<std::string> scopes = SplitScopes(request.scope);
        std::string id = oauth.AddPending(std::move(request));
        std::string body = "<p><strong>" + detail::HtmlEscape(appName) +
                           "</strong> wants to act for your Plok account.</p>\n";
        if (scopes.empty()) {
            body += "<p>It asks for no permissions.</p>\n";
        } else {
            body += "<p>It asks for these permissions:</p>\n<ul>\n";
            for (const auto& scope : scopes) {
                body += "<li>" + detail::HtmlEscape(scope) + "</li>\n";
            }
            body += "</ul>\n";
        }
        // Both forms carry the same request id and differ only in the decision, so whichever is
        // posted first uses up the page. The first letter of the decision selects the button's
        // label.
        for (const char* decision : {"approve", "deny"}) {
            body += std::string("<form id=\"") + decision +
                    "\" method=\"post\" action=\"/oauth/authorize\">"
                    "<input type=\"hidden\" name=\"request_id\" value=\"" +
                    id + "\"><input type=\"hidden\" name=\"decision\" value=\"" + decision +
                    "\"><button type=\"submit\">" + (decision[0] == 'a' ? "Approve" : "Deny") +
                    "</button></form>\n";
        }
        SendPage(res, 200, "Authorize " + appName, body);
        return true;
    }

    if (s[1] == "authorize" && ex.req.method == "POST") {
        // The request is taken out before the decision is read, so either answer ends it, and
        // going back to press the other button finds nothing. Client and redirect address come
        // from the stored request, already checked, and not from the posted form.
        auto pending = oauth.TakePending(ex.Param("request_id").value_or(""));
        if (!pending) {
            SendPage(res, 400, "Approval expired",
                     "<p>This approval page has expired or was answered already.</p>\n");
            return true;
        }
        // Only the exact word "approve" grants access; a missing or unknown decision counts as a
        // denial.
        if (ex.Param("decision").value_or("") == "approve") {
            redirectWithCode(std::move(*pending));
        } else {
            redirectWithError(*pending, "access_denied");
        }
        return true;
    }

    if (s[1] == "token" && ex.req.method == "POST") {
        // Returns true, meaning that the request has been answered, so each check can end with a
        // single return. HTTP requires a 401 to name an authentication scheme, which is why that
        // status alone gets the extra header.
        auto fail = [&](int status, const char* error, const char* message) {
            if (status == 401) {
                res.SetHeader("WWW-Authenticate", "Basic realm=\"plok\"");
            }
            res.SetHeader("Cache-Control", "no-store");
            detail::SendError(res, status, error, message);
            return true;
        };
        // The form, the client and the presence of a code are checked before the exchange, so a
        // request that fails one of these checks does not spend the code.
        if (ex.Param("grant_type").value_or("") != "authorization_code") {
            return fail(400, "unsupported_grant_type", "grant_type must be authorization_code");
        }
        // The id is public and compared directly; the secret goes through SecretEquals, whose time
        // does not show how much of a guess matched. One message covers both failures, so the
        // answer does not tell which was wrong.
        if (ex.Param("client_id").value_or("") != options.applicationId ||
            !detail::SecretEquals(ex.Param("client_secret").value_or(""),
                                  options.applicationSecret)) {
            return fail(401, "invalid_client", "unknown client or wrong client secret");
        }
        auto code = ex.Param("code");
        if (!code || code->empty()) {
            return fail(400, "invalid_request", "code is missing");
        }
        detail::IssuedToken token;
        // The token is used only after Ok. The verifier is passed on as an optional, so that a
        // missing one can be told from an empty one, whereas a missing redirect address is
        // compared as an empty string.
        switch (oauth.Exchange(*code, options.applicationId, ex.Param("redirect_uri").value_or(""),
                               ex.Param("code_verifier"), token)) {
            // Both failures carry the same error code, and only the message tells them apart.
            case detail::ExchangeResult::InvalidGrant:
                return fail(400, "invalid_grant",
                            "the code is unknown, used, expired or for another redirect address");
            case detail::ExchangeResult::InvalidVerifier:
                return fail(400, "invalid_grant",
                            "code_verifier does not match the code challenge");
            case detail::ExchangeResult::Ok: break;
        }
        Json answer;
        answer["access_token"] = token.accessToken;
        answer["token_type"] = "bearer";
        // Both numbers are sent as JSON strings: a lifetime of 3600 seconds appears as "3600" in
        // quotes, so clients must parse the text.
        answer["expires_in"] = std::to_string(token.expiresIn);
        answer["scope"] = token.scope;
        answer["created_at"] = std::to_string(token.createdAt);
        // The body holds a live access token, so no cache may keep it.
        res.SetHeader("Cache-Control", "no-store");
        detail::SendJson(res, 200, answer);
        return true;
    }

    // What gets this far is either an unknown name, answered 404, or a known one with a method not
    // handled above, answered 405. A PUT to token, for example, gets 405 with Allow: POST.
    if (s[1] != "token" && s[1] != "authorize") {
        detail::SendError(res, 404, "not_found", "not a route of the authorisation service");
        return true;
    }
    res.SetHeader("Allow", s[1] == "token" ? "POST" : "GET, POST");
    detail::SendError(res, 405, "method_not_allowed", "this route does not take " + ex.req.method);
    return true;
}

}  // namespace PlokSample
