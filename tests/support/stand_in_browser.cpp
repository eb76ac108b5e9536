/*
 * A small blocking HTTP client on plain sockets, with helpers that play a browser's part in an
 * authorisation flow. RawRequest splits the URL, connects, sends and reads the raw answer; the
 * Browse functions build on it to follow redirects or submit the decision form. Nothing is kept
 * between calls, so cookies and connections do not carry over. URLs that are not plain http, and
 * hosts that cannot be resolved or reached, end in std::runtime_error.
 */
#include "tests/support/stand_in_browser.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdio>
#include <stdexcept>

namespace PlokTest {

namespace {

char Lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

struct Target {
    std::string host;
    std::string port;
    std::string pathAndQuery;
};

Target Split(const std::string& url) {
    const std::string scheme = "http://";
    if (url.rfind(scheme, 0) != 0) throw std::runtime_error("not an http URL: " + url);
    std::string rest = url.substr(scheme.size());
    std::size_t slash = rest.find_first_of("/?");
    std::string authority = rest.substr(0, slash);
    Target target;
    target.pathAndQuery = slash == std::string::npos ? "/" : rest.substr(slash);
    if (target.pathAndQuery[0] == '?') target.pathAndQuery.insert(0, "/");
    std::size_t colon = authority.rfind(':');
    // An IPv6 host has colons of its own, so the port's colon is looked for only after the
    // bracket: "[::1]:8080" gives "::1" and "8080".
    if (!authority.empty() && authority[0] == '[') {
        std::size_t close = authority.find(']');
        target.host = authority.substr(1, close - 1);
        colon = authority.find(':', close);
    } else {
        target.host = authority.substr(0, colon);
    }
    target.port = colon == std::string::npos ? "80" : authority.substr(colon + 1);
    return target;
}

// Tries the resolved addresses in turn until one accepts, closing each socket that fails. The
// caller owns the returned descriptor.
int Connect(const Target& target) {
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (::getaddrinfo(target.host.c_str(), target.port.c_str(), &hints, &found) != 0) {
        throw std::runtime_error("cannot resolve " + target.host);
    }
    int fd = -1;
    for (addrinfo* a = found; a != nullptr && fd < 0; a = a->ai_next) {
        fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
        if (fd >= 0 && ::connect(fd, a->ai_addr, a->ai_addrlen) != 0) {
            ::close(fd);
            fd = -1;
        }
    }
    ::freeaddrinfo(found);
    if (fd < 0) throw std::runtime_error("cannot connect to " + target.host + ":" + target.port);
    // Bounds each recv, not the whole answer: a server that keeps sending can take longer than 30
    // seconds in total.
    timeval timeout{30, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
    return fd;
}

}  // namespace

// The search starts after the first line end, which skips the status line. Only spaces before the
// value are dropped, and a header without a value gives an empty string rather than nothing.
std::optional<std::string> RawAnswer::Header(std::string_view name) const {
    std::size_t at = head.find("\r\n");
    while (at != std::string::npos) {
        std::size_t start = at + 2;
        std::size_t end = head.find("\r\n", start);
        std::string line = head.substr(start, end == std::string::npos ? end : end - start);
        std::size_t colon = line.find(':');
        if (colon == name.size()) {
            bool same = true;
            for (std::size_t i = 0; i < colon; ++i) same = same && Lower(line[i]) == Lower(name[i]);
            if (same) {
                std::size_t value = line.find_first_not_of(' ', colon + 1);
                return value == std::string::npos ? "" : line.substr(value);
            }
        }
        at = end;
    }
    return std::nullopt;
}

RawAnswer RawRequest(const std::string& url, const std::string& method, const std::string& form,
                     bool likeABrowser) {
    Target target = Split(url);
    int fd = Connect(target);
    std::string request = method + " " + target.pathAndQuery + " HTTP/1.1\r\nHost: " + target.host +
                          ":" + target.port +
                          "\r\nUser-Agent: stand-in-browser\r\nAccept: text/html,*/*\r\n";
    request += likeABrowser ? "Accept-Encoding: gzip, deflate, br\r\nConnection: keep-alive\r\n"
                            : "Connection: close\r\n";
    if (method != "GET") {
        request += "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
                   std::to_string(form.size()) + "\r\n";
    }
    request += "\r\n" + form;
    for (std::size_t sent = 0; sent < request.size();) {
        // MSG_NOSIGNAL turns a connection the server has already closed into an error return;
        // SIGPIPE would end the test process. After a failed send, whatever the server did answer
        // is still read.
        ssize_t n = ::send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) break;
        sent += static_cast<std::size_t>(n);
    }
    RawAnswer answer;
    char buffer[4096];
    for (;;) {
        ssize_t n = ::recv(fd, buffer, sizeof(buffer), 0);
        // Zero means the server closed the connection; a time-out or error gives a negative count
        // and leaves `closed` false.
        if (n == 0) answer.closed = true;
        if (n <= 0) break;
        answer.bytes.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    // Without a blank line everything received counts as head and the body stays empty. The body
    // is kept as it arrived, with any chunk framing or compression still in it.
    std::size_t blank = answer.bytes.find("\r\n\r\n");
    answer.head = answer.bytes.substr(0, blank);
    if (blank != std::string::npos) answer.body = answer.bytes.substr(blank + 4);
    // The code follows the 9 characters of "HTTP/1.1 ", so "HTTP/1.1 302 Found" gives 302. A
    // shorter or empty answer leaves the status at 0.
    if (answer.head.size() > 12) answer.status = std::atoi(answer.head.c_str() + 9);
    return answer;
}

// Form decoding, where a plus is a space: "a%20b+c" gives "a b c". A percent sign with fewer than
// two characters after it is kept as it is; two that do not start a hex number make std::stoi
// throw.
std::string PercentDecode(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size()) {
            out += static_cast<char>(std::stoi(std::string(text.substr(i + 1, 2)), nullptr, 16));
            i += 2;
        } else if (text[i] == '+') {
            out += ' ';
        } else {
            out += text[i];
        }
    }
    return out;
}

std::string PercentEncodeValue(std::string_view text) {
    std::string out;
    // The byte must be unsigned: a negative char would be widened to something like FFFFFFC3,
    // where "%C3" is wanted. A space becomes "%20" and a plus "%2B", so PercentDecode restores
    // both.
    for (unsigned char c : text) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
            c == '-' || c == '.' || c == '_' || c == '~') {
            out += static_cast<char>(c);
        } else {
            char hex[4];
            std::snprintf(hex, sizeof(hex), "%%%02X", c);
            out += hex;
        }
    }
    return out;
}

// Compares names undecoded and takes the first match. For "b", the query "a=1&b=x%20y" drops
// "a=1&" and then gives "x y"; a bare "b" without an equals sign gives an empty string.
std::optional<std::string> QueryValue(const std::string& url, std::string_view name) {
    std::size_t query = url.find('?');
    if (query == std::string::npos) return std::nullopt;
    std::string_view rest = std::string_view(url).substr(query + 1);
    while (!rest.empty()) {
        std::size_t amp = rest.find('&');
        std::string_view pair = rest.substr(0, amp);
        std::size_t eq = pair.find('=');
        if (pair.substr(0, eq) == name) {
            return eq == std::string_view::npos ? "" : PercentDecode(pair.substr(eq + 1));
        }
        if (amp == std::string_view::npos) break;
        rest.remove_prefix(amp + 1);
    }
    return std::nullopt;
}

std::string RedirectFor(const std::string& authorizeUrl, const std::string& query,
                        std::optional<std::string> state) {
    std::string redirect = QueryValue(authorizeUrl, "redirect_uri").value_or("");
    std::string target = redirect + (redirect.find('?') == std::string::npos ? "?" : "&") + query;
    std::optional<std::string> sent = state ? state : QueryValue(authorizeUrl, "state");
    if (sent) target += "&state=" + PercentEncodeValue(*sent);
    return target;
}

RawAnswer BrowseFollowingRedirects(const std::string& url) {
    std::string next = url;
    RawAnswer answer;
    // Six requests are the first one plus five redirects; if the sixth answer is a redirect too,
    // it is returned unfollowed.
    for (int hop = 0; hop < 6; ++hop) {
        answer = RawRequest(next, "GET", "", false);
        std::optional<std::string> location = answer.Header("Location");
        if (answer.status < 300 || answer.status > 399 || !location) break;
        // A Location that is only a path is resolved against the URL just requested, not the first
        // one, as an earlier hop may have changed host or port.
        if (location->rfind("/", 0) == 0) {
            Target here = Split(next);
            *location = "http://" + here.host + ":" + here.port + *location;
        }
        next = *location;
    }
    return answer;
}

// Reads the hidden request_id from the page and posts it with the decision to the same host and
// port. A page with another status than 200, or without that field, is returned as it is, so the
// caller can examine the refusal.
RawAnswer BrowseAndDecide(const std::string& url, const std::string& decision) {
    RawAnswer page = RawRequest(url, "GET", "", false);
    const std::string marker = "name=\"request_id\" value=\"";
    std::size_t at = page.body.find(marker);
    if (page.status != 200 || at == std::string::npos) return page;
    at += marker.size();
    std::string id = page.body.substr(at, page.body.find('"', at) - at);
    Target here = Split(url);
    std::string action = "http://" + here.host + ":" + here.port + "/oauth/authorize";
    RawAnswer answer = RawRequest(
        action, "POST", "request_id=" + PercentEncodeValue(id) + "&decision=" + decision, false);
    std::optional<std::string> location = answer.Header("Location");
    // This Location goes on unresolved, so it has to be an absolute http URL.
    return answer.status == 302 && location ? BrowseFollowingRedirects(*location) : answer;
}

}  // namespace PlokTest
