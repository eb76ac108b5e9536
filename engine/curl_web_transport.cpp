/*
 * Downloads a URL by a blocking libcurl transfer, on a background thread for Get and on the
 * caller's for Fetch. Each Get starts a thread that runs Fetch, informs the observer, calls done
 * and last marks itself finished; a later Get or the destructor joins it. The mutex guards the
 * request list and the finished flags, and is not held while the observer or done runs.
 */
#include "engine/curl_web_transport.h"

#include <curl/curl.h>

#include <mutex>

namespace Engine {

namespace {

// Shared by the two libcurl callbacks of one transfer: Progress stores the expected size, Append
// passes it on with the bytes so far.
struct Sink {
    std::vector<std::uint8_t>* bytes;
    const std::function<void(std::uint64_t, std::uint64_t)>* onBytes;
    curl_off_t total = 0;
};

std::size_t Append(char* data, std::size_t size, std::size_t count, void* target) {
    auto* sink = static_cast<Sink*>(target);
    sink->bytes->insert(sink->bytes->end(), data, data + size * count);
    if (*sink->onBytes) {
        (*sink->onBytes)(sink->bytes->size(), static_cast<std::uint64_t>(sink->total));
    }
    // A smaller count would make libcurl abort the transfer.
    return size * count;
}

int Progress(void* target, curl_off_t total, curl_off_t, curl_off_t, curl_off_t) {
    static_cast<Sink*>(target)->total = total;
    return 0;
}

void GlobalInit() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace

CurlWebTransport::CurlWebTransport(ProgressObserver observer) : _observer(std::move(observer)) {
    GlobalInit();
}

CurlWebTransport::~CurlWebTransport() {
    std::list<Request> requests;
    {
        std::lock_guard lock(_mutex);
        // Taken out under the lock but joined without it: an ending thread needs the mutex to set
        // its flag, so a join under the lock could deadlock.
        requests.swap(_requests);
    }
    for (auto& r : requests) r.thread.join();
}

void CurlWebTransport::JoinFinished() {
    std::list<Request> finished;
    {
        std::lock_guard lock(_mutex);
        for (auto it = _requests.begin(); it != _requests.end();) {
            // Fetched first, because the splice moves this node into the other list.
            auto next = std::next(it);
            if (*it->finished) finished.splice(finished.end(), _requests, it);
            it = next;
        }
    }
    for (auto& r : finished) r.thread.join();
}

void CurlWebTransport::Get(const std::string& url, std::function<void(WebResult)> done) {
    // A long-running program downloads now and then: do not let ended threads pile up.
    JoinFinished();
    // Held until the request is listed; a thread that ends sooner waits at its final lock.
    std::lock_guard lock(_mutex);
    auto finished = std::make_shared<bool>(false);
    TransferProgress progress{++_lastId, url, 0, 0, false};
    _requests.push_back({std::thread([this, progress, finished, done = std::move(done)]() mutable {
                             if (_observer) _observer(progress);
                             WebResult result = Fetch(
                                 progress.url, [&](std::uint64_t received, std::uint64_t total) {
                                     if (!_observer) return;
                                     progress.received = received;
                                     progress.total = total;
                                     _observer(progress);
                                 });
                             progress.finished = true;
                             if (_observer) _observer(progress);
                             // done may call Get: this thread's flag is still false, so
                             // JoinFinished does not make it join itself.
                             done(std::move(result));
                             std::lock_guard ended(_mutex);
                             *finished = true;
                         }),
                         finished});
}

WebResult CurlWebTransport::Fetch(
    const std::string& url, const std::function<void(std::uint64_t, std::uint64_t)>& onBytes) {
    // Fetch is static and may run before any transport is constructed.
    GlobalInit();
    WebResult result;
    CURL* curl = curl_easy_init();
    if (curl == nullptr) {
        result.error = "curl_easy_init failed";
        return result;
    }
    Sink sink{&result.bytes, &onBytes};
    char message[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, message);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &Append);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &sink);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &Progress);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &sink);
    // Progress is called only with this set to 0; otherwise total would stay 0.
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    // Keeps libcurl from using signals, as transfers run on several threads.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, 10L);
    // A stall limit rather than an overall one, so a large file is not cut off.
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, 30L);
    // Test servers live on loopback; a proxy from the environment must not get in between.
    curl_easy_setopt(curl, CURLOPT_NOPROXY, "127.0.0.1,localhost,::1");
    const CURLcode code = curl_easy_perform(curl);
    // An HTTP error such as 404 also ends in CURLE_OK: error stays empty and status tells.
    if (code == CURLE_OK) {
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &result.status);
    } else {
        result.error = message[0] != '\0' ? message : curl_easy_strerror(code);
    }
    curl_easy_cleanup(curl);
    return result;
}

}  // namespace Engine
