// The HTTP client when its multi handle fails, as libcurl's does when it runs out of memory. This
// program replaces libcurl's curl_multi_poll with one that can be told to fail, so it holds only
// the tests that need that.

#include <curl/curl.h>
#include <dlfcn.h>

#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include "api_client/errors.h"
#include "api_client/http_client.h"
#include "async/sync_wait.h"
#include "tests/support/recording_server.h"

namespace {
std::atomic<bool> failPolls{false};
}  // namespace

// The I/O thread's wait: the real one, whose outcome is replaced while failPolls is set.
extern "C" CURLMcode curl_multi_poll(CURLM* multi, curl_waitfd extra[], unsigned int extraCount,
                                     int timeoutMs, int* ready) {
    using Poll = CURLMcode (*)(CURLM*, curl_waitfd[], unsigned int, int, int*);
    static const Poll real = reinterpret_cast<Poll>(::dlsym(RTLD_NEXT, "curl_multi_poll"));
    const CURLMcode code = real(multi, extra, extraCount, timeoutMs, ready);
    return failPolls.load() ? CURLM_OUT_OF_MEMORY : code;
}

namespace {

using PlokApi::DisposedClientException;
using PlokApi::HttpClient;
using PlokApi::HttpRequest;
using PlokApi::HttpResponse;
using PlokApi::TransportException;

HttpRequest Get(std::string url) {
    HttpRequest request;
    request.url = std::move(url);
    return request;
}

// What a request ended with: "ok", or the kind of failure and its message.
std::string Outcome(Async::Task<HttpResponse> task) {
    try {
        Async::SyncWait(task);
        return "ok";
    } catch (const TransportException& e) {
        return std::string("transport: ") + e.what();
    } catch (const DisposedClientException& e) {
        return std::string("disposed: ") + e.what();
    } catch (const std::exception& e) {
        return std::string("other: ") + e.what();
    }
}

// The request in flight and the one queued behind it fail with the multi handle's failure; the
// client cannot go on, so it is disposed, and a later request fails at once without being sent.
TEST(BrokenMultiHandle, FailsWhatIsInFlightAndQueuedAndDisposesTheClient) {
    PlokTest::RecordingServer server;
    PlokTest::ScriptedAnswer held;
    held.hold = true;
    server.SetDefaultAnswer(held);
    {
        HttpClient client;
        Async::Task<HttpResponse> inFlight = client.SendAsync(Get(server.BaseUrl() + "/first"));
        ASSERT_TRUE(server.WaitForRequests(1));
        failPolls = true;
        // Its arrival wakes the I/O thread, whose next poll fails.
        Async::Task<HttpResponse> queued = client.SendAsync(Get(server.BaseUrl() + "/second"));
        const std::string failure =
            std::string("transport: ") + curl_multi_strerror(CURLM_OUT_OF_MEMORY);
        EXPECT_EQ(Outcome(std::move(inFlight)), failure);
        EXPECT_EQ(Outcome(std::move(queued)), failure);
        failPolls = false;

        EXPECT_TRUE(client.IsDisposed());
        EXPECT_EQ(
            Outcome(client.SendAsync(Get(server.BaseUrl() + "/third"))).rfind("disposed: ", 0), 0u);
    }
    EXPECT_EQ(server.RequestCount(), 1u);
}

}  // namespace
