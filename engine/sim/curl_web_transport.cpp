/*
 * Gives each request its own thread, which runs a blocking libcurl transfer and then calls the
 * completion on that same thread. Finished threads stay in the mutex-guarded list until the
 * destructor joins them. The process-wide libcurl setup runs once, in the constructor, before a
 * request can start a thread.
 */
#include "engine/sim/curl_web_transport.h"

#include <curl/curl.h>

#include <mutex>

namespace Engine::Sim {

namespace {

// libcurl ends the transfer with a write error when the returned count differs from the bytes it
// handed over.
std::size_t Append(char* data, std::size_t size, std::size_t count, void* target) {
    auto* bytes = static_cast<std::vector<std::uint8_t>*>(target);
    bytes->insert(bytes->end(), data, data + size * count);
    return size * count;
}

void GlobalInit() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace

CurlWebTransport::CurlWebTransport() { GlobalInit(); }

CurlWebTransport::~CurlWebTransport() {
    std::list<std::thread> threads;
    {
        std::lock_guard lock(_mutex);
        threads.swap(_threads);
    }
    for (auto& t : threads) t.join();
}

void CurlWebTransport::Get(const std::string& url, std::function<void(WebResult)> done) {
    std::lock_guard lock(_mutex);
    _threads.emplace_back([url, done = std::move(done)] { done(Fetch(url)); });
}

WebResult CurlWebTransport::Fetch(const std::string& url) {
    WebResult result;
    CURL* curl = curl_easy_init();
    if (curl == nullptr) {
        result.error = "curl_easy_init failed";
        return result;
    }
    // Starts empty so that the check after the transfer can tell whether libcurl wrote a detail;
    // the buffer must live until the cleanup.
    char message[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, message);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &Append);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &result.bytes);
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, 10L);
    // A stall limit rather than an overall one, so a large file is not cut off.
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, 30L);
    // Test servers live on loopback; a proxy from the environment must not get in between.
    curl_easy_setopt(curl, CURLOPT_NOPROXY, "127.0.0.1,localhost,::1");
    const CURLcode code = curl_easy_perform(curl);
    // An HTTP status such as 404 still arrives as CURLE_OK, so callers must look at the status
    // too; an error here means the transfer itself failed.
    if (code == CURLE_OK) {
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &result.status);
    } else {
        result.error = message[0] != '\0' ? message : curl_easy_strerror(code);
    }
    curl_easy_cleanup(curl);
    return result;
}

}  // namespace Engine::Sim
