/*
 * Plays the client in an OAuth authorization-code flow against the running service. The fixture's
 * helpers form a chain: AuthorizeTarget builds the link, ShowPage fetches the approval page and
 * takes out its request id, Decide posts the answer and reads the redirect, and Exchange trades
 * the code for a token. Code runs that chain up to the code. The order matters, because a request
 * id and a code each work once, so tests that need another attempt start again from a new page.
 * Other tests check refusals, the log and approval without a page.
 */
#include <gtest/gtest.h>

#include <regex>

#include "service/detail/http_util.h"
#include "service_test_support.h"

namespace PlokSample::testing {
namespace {

using detail::PercentEncode;

constexpr const char* kRedirect = "http://127.0.0.1:8080/";
constexpr const char* kSecret = "s3cret";

class OAuthTest : public ServiceTest {
protected:
    SampleServiceOptions Options() override {
        SampleServiceOptions options;
        options.applicationSecret = kSecret;
        // The angle brackets are there on purpose: the approval page has to escape them.
        options.applicationName = "Test <App>";
        return options;
    }

    // The extra text is appended as it stands, so it has to begin with "&" and be encoded already.
    // The redirect address is encoded here because it contains colons and slashes of its own.
    std::string AuthorizeTarget(const std::string& extra, const std::string& redirect = kRedirect) {
        return "/oauth/authorize?response_type=code&client_id=" + service->ApplicationId() +
               "&redirect_uri=" + PercentEncode(redirect) + "&scope=like+channel_edit+follow" +
               extra;
    }

    // The approval page's request id.
    std::string ShowPage(const std::string& extra) {
        auto res = client->Get(AuthorizeTarget(extra).c_str());
        // The ASSERT macros cannot be used in a function that returns a value. A failure is
        // recorded here and the empty id goes back to the caller.
        EXPECT_TRUE(res && res->status == 200);
        std::smatch m;
        // The raw string needs its own delimiter because the pattern contains a closing bracket
        // followed by a quote, which would end a plain one.
        std::regex id(R"re(name="request_id" value="([^"]+)")re");
        std::string body = res ? res->body : "";
        return std::regex_search(body, m, id) ? m[1].str() : "";
    }

    // Posts the decision and returns the redirect's decoded query, and under "location" the
    // Location header as sent (the library's client would decode it).
    detail::QueryPairs Decide(const std::string& requestId, const std::string& decision) {
        // The id goes into the form body without encoding, just as it was read from the page.
        std::string body = "request_id=" + requestId + "&decision=" + decision;
        std::string raw =
            RawExchange(service->Port(),
                        "POST /oauth/authorize HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n"
                        "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
                            std::to_string(body.size()) + "\r\n\r\n" + body);
        std::smatch m;
        // Only a 302 with a Location header counts. Other answers are reported in full, and the
        // caller gets an empty list.
        if (!raw.starts_with("HTTP/1.1 302 ") ||
            !std::regex_search(raw, m, std::regex("\r\nLocation: ([^\r]*)\r\n"))) {
            ADD_FAILURE() << "no redirect: " << raw;
            return {};
        }
        std::string location = m[1];
        EXPECT_TRUE(location.starts_with(std::string(kRedirect) + "?")) << location;
        // The query starts after the first question mark. Its pairs are decoded, while the
        // "location" entry added below keeps the escapes, so a test can check both the meaning and
        // the exact spelling.
        detail::QueryPairs pairs = detail::ParseQuery(location.substr(location.find('?') + 1));
        pairs.emplace_back("location", location);
        return pairs;
    }

    // Each call goes through a new page and a new approval, so the code it returns has not been
    // used. It is empty if the approval failed.
    std::string Code(const std::string& extra = "") {
        return detail::Find(Decide(ShowPage(extra), "approve"), "code").value_or("");
    }

    // The parameters travel in the query and the body stays empty, although the content type
    // announces a form. The extra text is again appended unencoded, while the secret, code and
    // redirect address are encoded and can be replaced to provoke a refusal.
    httplib::Result Exchange(const std::string& code, const std::string& more = "",
                             const std::string& secret = kSecret,
                             const std::string& redirect = kRedirect) {
        std::string target =
            "/oauth/token?grant_type=authorization_code&response_type=code&client_id=" +
            service->ApplicationId() + "&client_secret=" + PercentEncode(secret) +
            "&code=" + PercentEncode(code) + "&redirect_uri=" + PercentEncode(redirect) + more;
        return client->Post(target.c_str(), "", "application/x-www-form-urlencoded");
    }
};

TEST_F(OAuthTest, ApprovalPageNamesTheApplicationAndTheScopes) {
    auto res = client->Get(AuthorizeTarget("&state=xyz").c_str());
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    EXPECT_EQ(res->get_header_value("Content-Type"), "text/html; charset=utf-8");
    const std::string& html = res->body;
    // Two checks are needed: the escaped name has to be there, and the raw one must not appear
    // anywhere else on the page.
    EXPECT_NE(html.find("Test &lt;App&gt;"), std::string::npos);
    EXPECT_EQ(html.find("<App>"), std::string::npos);
    for (const char* scope : {"<li>like</li>", "<li>channel_edit</li>", "<li>follow</li>"}) {
        EXPECT_NE(html.find(scope), std::string::npos) << scope;
    }
    EXPECT_NE(html.find(R"(<form id="approve" method="post" action="/oauth/authorize">)"),
              std::string::npos);
    EXPECT_NE(html.find(R"(<form id="deny" method="post" action="/oauth/authorize">)"),
              std::string::npos);
    EXPECT_NE(html.find(">Approve</button>"), std::string::npos);
    EXPECT_NE(html.find(">Deny</button>"), std::string::npos);
}

TEST_F(OAuthTest, ApprovalTradesForATokenOnce) {
    std::string id = ShowPage("&state=a%20b");
    auto redirect = Decide(id, "approve");
    auto code = detail::Find(redirect, "code");
    ASSERT_TRUE(code && !code->empty());
    // The state comes back with its value unchanged. In the header the space is written as %20 and
    // not as a plus sign, which the next check pins down.
    EXPECT_EQ(detail::Find(redirect, "state"), "a b");
    EXPECT_TRUE(detail::Find(redirect, "location")->ends_with("&state=a%20b"));

    // The page answers once.
    auto again = client->Post("/oauth/authorize", "request_id=" + id + "&decision=approve",
                              "application/x-www-form-urlencoded");
    ASSERT_TRUE(again);
    EXPECT_EQ(again->status, 400);

    auto res = Exchange(*code);
    ASSERT_TRUE(res);
    ASSERT_EQ(res->status, 200) << res->body;
    Json token = Json::parse(res->body);
    // The values are JSON strings, even the lifetime and the creation time, so a client that
    // expects numbers has to convert them.
    for (const char* key : {"access_token", "token_type", "expires_in", "scope", "created_at"}) {
        EXPECT_TRUE(token[key].is_string()) << key;
    }
    EXPECT_EQ(token["token_type"], "bearer");
    EXPECT_EQ(token["scope"], "like channel_edit follow");
    EXPECT_EQ(token["expires_in"], "7200");
    // The token is encoded before it goes into the query, so characters with a meaning there
    // cannot change it.
    GetJson("/api/v2/timeline?access_token=" +
            PercentEncode(token["access_token"].get<std::string>()) + "&page=1&per_page=5");

    // The same code a second time: the first exchange used it up, so the grant is now invalid
    // although the request is identical.
    res = Exchange(*code);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 400);
    EXPECT_EQ(Json::parse(res->body)["error"], "invalid_grant");
}

TEST_F(OAuthTest, DenialRedirectsWithAccessDenied) {
    auto withState = Decide(ShowPage("&state=xyz"), "deny");
    // The whole address is compared, so a stray code or an empty state parameter would fail the
    // test. State appears only when the client sent one.
    EXPECT_EQ(*detail::Find(withState, "location"),
              std::string(kRedirect) + "?error=access_denied&state=xyz");
    auto without = Decide(ShowPage(""), "deny");
    EXPECT_EQ(*detail::Find(without, "location"), std::string(kRedirect) + "?error=access_denied");
}

TEST_F(OAuthTest, TokenRefusals) {
    // This one code is used for three attempts in a row, so the order of the steps below is part
    // of the test.
    std::string code = Code();
    auto res = Exchange(code, "", "wrong");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 401);
    EXPECT_EQ(Json::parse(res->body)["error"], "invalid_client");
    // A refused client does not spend the code; another redirect address does.
    res = Exchange(code, "", kSecret, "http://127.0.0.1:9999/");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 400);
    // Nothing is wrong with this request itself. It is refused because the attempt with port 9999
    // has already spent the code.
    res = Exchange(code);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 400);

    // The id and secret are right here, so the unsupported grant type is the only reason left for
    // a refusal.
    res = client->Post(
        "/oauth/token?grant_type=password&client_id=plok-sample-app&client_secret=s3cret", "",
        "text/plain");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 400);
    EXPECT_EQ(Json::parse(res->body)["error"], "unsupported_grant_type");
    res = Exchange("made-up");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 400);

    // The same exchange with every parameter in a form body.
    std::string body =
        "grant_type=authorization_code&client_id=plok-sample-app&client_secret=s3cret&code=" +
        PercentEncode(Code()) + "&redirect_uri=" + PercentEncode(kRedirect);
    res = client->Post("/oauth/token", body, "application/x-www-form-urlencoded");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200) << res->body;
}

TEST_F(OAuthTest, ProofKeyMustMatchItsChallenge) {
    // The example of RFC 7636, appendix B.
    const std::string verifier = "dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk";
    // With S256 the challenge is the base64url form of the verifier's SHA-256 hash. The service
    // sees the challenge when the page is requested and the verifier only at the exchange.
    const std::string challenge =
        "&code_challenge=E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM"
        "&code_challenge_method=S256";
    const std::string right = "&code_verifier=" + verifier;
    // The three rounds send the matching verifier, a wrong one and none. Leaving it out must fail
    // too, or a stolen code would work without it. Each round gets its own code, so a refusal
    // cannot come from a spent one.
    for (const auto& [more, status] :
         {std::pair{right, 200}, std::pair{std::string("&code_verifier=x"), 400},
          std::pair{std::string(), 400}}) {
        auto res = Exchange(Code(challenge), more);
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, status) << more;
    }

    // The plain method is turned down at the first step, before a page is shown. The client and
    // its address are valid, so the error travels by redirect and carries the state.
    auto res = client->Get(
        AuthorizeTarget("&code_challenge=abc&code_challenge_method=plain&state=s").c_str());
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 302);
    EXPECT_EQ(res->get_header_value("Location"),
              std::string(kRedirect) + "?error=invalid_request&state=s");
}

TEST_F(OAuthTest, BadClientOrRedirectIsShownNotRedirected) {
    const std::string app = "&client_id=" + service->ApplicationId();
    const std::string rest = "&scope=like";
    const std::string queries[] = {
        "response_type=code&client_id=other&redirect_uri=" + PercentEncode(kRedirect) + rest,
        "response_type=code" + app + rest,
        "response_type=code" + app + "&redirect_uri=" + PercentEncode("http://example.com/") + rest,
        "response_type=code" + app + "&redirect_uri=" + PercentEncode("https://127.0.0.1/") + rest,
        "response_type=code" + app +
            "&redirect_uri=" + PercentEncode("http://127.0.0.1.example.com/") + rest,
        "response_type=code" + app +
            "&redirect_uri=" + PercentEncode("http://example.com@127.0.0.1/") + rest,
        "response_type=code" + app + "&redirect_uri=" + PercentEncode("http://127.0.0.1/#x") + rest,
    };
    for (const auto& query : queries) {
        auto res = client->Get(("/oauth/authorize?" + query).c_str());
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, 400) << query;
        EXPECT_FALSE(res->has_header("Location")) << query;
    }
    // Here the address is acceptable and only the response type is wrong, so the error may be
    // redirected. The address already has a query, so the error is joined with "&" instead of a
    // second question mark.
    auto res = client->Get(("/oauth/authorize?response_type=token" + app +
                            "&redirect_uri=" + PercentEncode("http://localhost:9/cb?x=1"))
                               .c_str());
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 302);
    EXPECT_EQ(res->get_header_value("Location"),
              "http://localhost:9/cb?x=1&error=unsupported_response_type");
}

TEST_F(OAuthTest, SecretsNeverReachTheLog) {
    std::string code = Code();
    auto res = Exchange(code);
    ASSERT_TRUE(res);
    std::string token = Json::parse(res->body)["access_token"];
    GetJson("/api/v2/timeline?access_token=" + PercentEncode(token) + "&page=1&per_page=1");
    // The loop below would also pass on an empty log. This flag proves that the exchange was
    // logged and that its values were replaced.
    bool sawExchange = false;
    for (const auto& entry : service->Requests()) {
        EXPECT_EQ(entry.target.find(kSecret), std::string::npos) << entry.target;
        // The code and the token are searched for in their encoded form, because that is how they
        // stood in the target that was sent.
        EXPECT_EQ(entry.target.find(PercentEncode(code)), std::string::npos) << entry.target;
        EXPECT_EQ(entry.target.find(PercentEncode(token)), std::string::npos) << entry.target;
        sawExchange = sawExchange || entry.target.find("client_secret=REDACTED&code=REDACTED") !=
                                         std::string::npos;
    }
    EXPECT_TRUE(sawExchange);
}

class AutoApproveTest : public OAuthTest {
protected:
    SampleServiceOptions Options() override {
        // Starting from the parent's options keeps the known secret, which Exchange needs below.
        SampleServiceOptions options = OAuthTest::Options();
        options.autoApprove = true;
        return options;
    }
};

TEST_F(AutoApproveTest, AuthorizeRedirectsAtOnce) {
    // One GET stands in for both the page and the decision, and the code it returns is traded like
    // one from an approval.
    auto res = client->Get(AuthorizeTarget("&state=s").c_str());
    ASSERT_TRUE(res);
    ASSERT_EQ(res->status, 302);
    std::string location = res->get_header_value("Location");
    auto pairs = detail::ParseQuery(location.substr(location.find('?') + 1));
    auto code = detail::Find(pairs, "code");
    ASSERT_TRUE(code);
    EXPECT_EQ(detail::Find(pairs, "state"), "s");
    res = Exchange(*code);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
}

TEST(SampleServiceSecretTest, AnEmptySecretIsReplacedByARandomOne) {
    // Neither service is started: the secret has to exist once the object is constructed. The
    // secrets differ between the two, while the application id is fixed.
    SampleService a, b;
    EXPECT_GE(a.ApplicationSecret().size(), 24u);
    EXPECT_NE(a.ApplicationSecret(), b.ApplicationSecret());
    EXPECT_EQ(a.ApplicationId(), "plok-sample-app");
}

}  // namespace
}  // namespace PlokSample::testing
