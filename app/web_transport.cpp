/*
 * Carries the engine's web requests over to the HTTP client. Get translates the request and wraps
 * its callbacks, then starts Run, a coroutine nobody waits for, which awaits the client and
 * reports a response, a cancellation or a failure through `done`. Each running request shares
 * ownership of the client with the transport.
 */
#include "app/web_transport.h"

#include <charconv>
#include <optional>
#include <string_view>
#include <utility>

#include "api_client/errors.h"
#include "async/executor.h"
#include "async/fire_and_forget.h"

namespace App {

namespace {

// The whole text must be digits: empty text, a sign, a blank or a value past 64 bits gives
// nullopt.
std::optional<std::uint64_t> Number(std::string_view text) {
    std::uint64_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

// The head as the engine sees it: where the body starts and how large the whole is, from
// Content-Length and, for a range, Content-Range ("bytes 100-199/1000", or "bytes 100-199/*").
Engine::WebHead HeadOf(const PlokApi::HttpResponse& response) {
    Engine::WebHead head;
    head.status = response.status;
    if (auto length = response.Header("Content-Length")) head.length = Number(*length).value_or(0);
    // Without a 206 the body is the whole resource, even if a range was asked for, so `start`
    // keeps its default.
    if (response.status != 206) {
        head.total = head.length;
        return head;
    }
    const std::optional<std::string> range = response.Header("Content-Range");
    std::string_view text = range ? std::string_view(*range) : std::string_view();
    if (!text.starts_with("bytes ")) return head;
    text.remove_prefix(6);
    // "bytes 100-199/1000" is now "100-199/1000", with the dash at 3 and the slash at 7: start
    // 100, total 1000. An asterisk after the slash is no number and gives total 0.
    const std::size_t dash = text.find('-');
    const std::size_t slash = text.find('/');
    if (dash == std::string_view::npos || slash == std::string_view::npos || dash > slash) {
        return head;
    }
    head.start = Number(text.substr(0, dash)).value_or(0);
    head.total = Number(text.substr(slash + 1)).value_or(0);
    return head;
}

// Parameters are taken by value because the coroutine outlives the call; references would dangle
// after the first wait.
Async::FireAndForget Run(std::shared_ptr<PlokApi::HttpClient> client, PlokApi::HttpRequest request,
                         PlokApi::HttpReceiveOptions receive,
                         std::function<void(Engine::WebResult)> done) {
    Engine::WebResult result;
    try {
        PlokApi::HttpResponse response =
            co_await client->SendAsync(std::move(request), std::move(receive));
        result.status = response.status;
        result.bytes.assign(response.body.begin(), response.body.end());
    } catch (const PlokApi::CancelledException& failure) {
        result.error = failure.what();
        result.cancelled = true;
    } catch (const std::exception& failure) {
        result.error = failure.what();
    }
    // Outside the try, so that an exception thrown by `done` cannot lead to a second call of it.
    done(std::move(result));
}

}  // namespace

ClientWebTransport::ClientWebTransport(PlokApi::HttpClientOptions options,
                                       std::size_t maxBodyBytes) {
    options.maxBodyBytes = maxBodyBytes;
    _client = std::make_shared<PlokApi::HttpClient>(std::move(options));
}

ClientWebTransport::~ClientWebTransport() {
    // Running requests hold their own share of the client, so merely dropping `_client` would not
    // end them.
    _client->Dispose();
}

void ClientWebTransport::Get(Engine::WebRequest request,
                             std::function<void(Engine::WebResult)> done) {
    PlokApi::HttpRequest http;
    http.url = std::move(request.url);
    // Starting at 0 sends no header; starting at 100 sends "bytes=100-", from byte 100 to the end.
    if (request.from > 0)
        http.headers.push_back({"Range", "bytes=" + std::to_string(request.from) + "-"});
    PlokApi::HttpReceiveOptions receive;
    if (request.onHead) {
        receive.onHead = [onHead = std::move(request.onHead)](const PlokApi::HttpResponse& head) {
            onHead(HeadOf(head));
        };
    }
    receive.onBody = std::move(request.onBody);
    if (request.onProgress) {
        receive.onProgress = [onProgress = std::move(request.onProgress)](
                                 std::uint64_t received, std::optional<std::uint64_t> total) {
            onProgress(Engine::WebProgress{received, total.value_or(0)});
        };
    }
    // Zero means the request sets no limit of its own.
    if (request.maxBytes > 0) receive.maxBodyBytes = static_cast<std::size_t>(request.maxBytes);
    receive.stopToken = std::move(request.stop);
    // Whoever calls, the end comes on the client's threads, not through the caller's executor:
    // `done` is the engine's to post on.
    Async::ScopedCurrentExecutor none(nullptr);
    // Run goes on this thread up to its first wait, so its await sees the cleared executor.
    Run(_client, std::move(http), std::move(receive), std::move(done));
}

}  // namespace App
