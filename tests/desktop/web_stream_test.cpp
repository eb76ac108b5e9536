// A URL read like a file over the web transport, against a transport of the test's own that
// serves a body in small pieces: what the reader gets, how many GETs it takes and from where.

#include "engine/desktop/detail/web_stream.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

namespace {

using Engine::Desktop::detail::WebStream;

// Serves `body` in pieces of `piece` bytes on the calling thread, from the byte asked for (or
// from 0, like a server that ignores ranges), as far as `failAt` when set. A silent transport
// answers nothing until the GET is stopped.
class PieceTransport : public Engine::IWebTransport {
public:
    std::string body;
    std::size_t piece = 100;
    bool ranges = true;
    bool silent = false;
    long status = 200;
    std::optional<std::size_t> failAt;  // the GET fails having sent the body up to here

    void Get(Engine::WebRequest request, std::function<void(Engine::WebResult)> done) override {
        {
            std::lock_guard lock(_mutex);
            _froms.push_back(request.from);
        }
        if (silent) {
            auto held = std::make_shared<Held>();
            held->done = std::move(done);
            // The transport owns what it holds; the stop callback only borrows it.
            held->wake.emplace(request.stop, [raw = held.get()] {
                raw->done(Engine::WebResult{{}, 0, "The operation was canceled.", true});
            });
            std::lock_guard lock(_mutex);
            _held.push_back(held);
            return;
        }
        const std::uint64_t start = ranges ? std::min<std::uint64_t>(request.from, body.size()) : 0;
        try {
            request.onHead({ranges && request.from > 0 ? 206 : status, start, body.size() - start,
                            body.size()});
        } catch (const std::exception& e) {
            done({{}, 0, e.what(), false});
            return;
        }
        const std::size_t end = failAt ? std::min(*failAt, body.size()) : body.size();
        for (std::size_t at = static_cast<std::size_t>(start); at < end; at += piece) {
            if (request.stop.stop_requested()) {
                done({{}, 0, "The operation was canceled.", true});
                return;
            }
            try {
                request.onBody(std::string_view(body).substr(at, std::min(piece, end - at)));
            } catch (const std::exception& e) {
                done({{}, 0, e.what(), false});
                return;
            }
        }
        done(failAt ? Engine::WebResult{{}, 0, "Connection reset", false}
                    : Engine::WebResult{{}, status, "", false});
    }

    std::vector<std::uint64_t> Froms() {
        std::lock_guard lock(_mutex);
        return _froms;
    }

private:
    struct Held {
        std::function<void(Engine::WebResult)> done;
        std::optional<std::stop_callback<std::function<void()>>> wake;
    };
    std::mutex _mutex;
    std::vector<std::uint64_t> _froms;
    std::vector<std::shared_ptr<Held>> _held;
};

std::string Numbers(std::size_t size) {
    std::string text;
    for (std::size_t i = 0; text.size() < size; ++i) text += std::to_string(i) + ",";
    text.resize(size);
    return text;
}

// Everything from the position to the end, in reads of `chunk`.
std::string ReadAll(WebStream& stream, std::size_t chunk = 333) {
    std::string all;
    std::vector<char> buffer(chunk);
    for (;;) {
        const std::int64_t n = stream.Read(buffer.data(), buffer.size());
        if (n <= 0) return n < 0 ? all + "<failed>" : all;
        all.append(buffer.data(), static_cast<std::size_t>(n));
    }
}

WebStream::Limits Small() {
    WebStream::Limits limits;
    limits.ahead = 1000;
    limits.resumeBelow = 300;
    limits.behind = 200;
    return limits;
}

TEST(WebStream, ReadsTheBodyInOrderAWindowAhead) {
    for (bool ranges : {true, false}) {
        SCOPED_TRACE(ranges ? "a server with ranges" : "a server without");
        PieceTransport web;
        web.body = Numbers(10000);
        web.ranges = ranges;
        WebStream stream(web, "https://cdn/clip.mp4", Small());
        ASSERT_TRUE(stream.Open());
        EXPECT_EQ(stream.Size(), 10000);
        EXPECT_EQ(ReadAll(stream), web.body);
        // The window let the first GET run only so far ahead; the next ones went on from there.
        const auto froms = web.Froms();
        ASSERT_GT(froms.size(), 5u);
        EXPECT_EQ(froms[0], 0u);
        for (std::size_t i = 1; i < froms.size(); ++i) EXPECT_GT(froms[i], froms[i - 1]);
    }
}

TEST(WebStream, SeeksWithinTheWindowAskNothingAndOthersAskFromThere) {
    PieceTransport web;
    web.body = Numbers(10000);
    WebStream stream(web, "https://cdn/clip.mp4", Small());
    ASSERT_TRUE(stream.Open());
    char buffer[150];
    ASSERT_EQ(stream.Read(buffer, sizeof buffer), 150);
    const std::size_t asked = web.Froms().size();
    EXPECT_EQ(stream.Seek(50), 50);  // behind, still held
    EXPECT_EQ(stream.Read(buffer, 10), 10);
    EXPECT_EQ(std::string(buffer, 10), web.body.substr(50, 10));
    EXPECT_EQ(web.Froms().size(), asked);

    EXPECT_EQ(stream.Seek(9000), 9000);  // the moov at the end, say
    EXPECT_EQ(ReadAll(stream), web.body.substr(9000));
    EXPECT_EQ(web.Froms().back(), 9000u);
    EXPECT_EQ(stream.Seek(10000), 10000);
    EXPECT_EQ(stream.Read(buffer, 10), 0) << "past the end";
    EXPECT_EQ(stream.Seek(10001), -1);
    EXPECT_EQ(stream.Seek(0), 0);
    EXPECT_EQ(ReadAll(stream), web.body);
}

TEST(WebStream, AGetThatBroughtSomethingIsAskedAgainAndOneThatBroughtNothingFails) {
    PieceTransport web;
    web.body = Numbers(300000);
    web.failAt = 100000;  // every GET breaks off there
    WebStream::Limits limits;
    WebStream stream(web, "https://cdn/clip.mp4", limits);
    ASSERT_TRUE(stream.Open());
    const std::string read = ReadAll(stream, 4096);
    EXPECT_EQ(read, web.body.substr(0, 100000) + "<failed>");
    EXPECT_EQ(stream.Error(), "Connection reset");
    EXPECT_EQ(web.Froms(), (std::vector<std::uint64_t>{0, 100000}));
}

TEST(WebStream, AnErrorStatusOrACancelEndsTheOpen) {
    PieceTransport refusing;
    refusing.body = "not here";
    refusing.status = 404;
    WebStream missing(refusing, "https://cdn/missing.mp4");
    EXPECT_FALSE(missing.Open());
    EXPECT_EQ(missing.Error(), "HTTP status 404");

    PieceTransport silent;
    silent.silent = true;
    WebStream waiting(silent, "https://cdn/slow.mp4");
    std::thread canceller([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        waiting.Cancel();
    });
    EXPECT_FALSE(waiting.Open());
    canceller.join();
    char buffer[10];
    EXPECT_EQ(waiting.Read(buffer, sizeof buffer), -1);
}

}  // namespace
