// The engine's web transport on the client's HTTP stack, through the engine's downloads on the
// sim platform, against loopback servers: whole answers, answers into files, ranges, progress,
// limits and stops, and the download task that streams a clip into the storage folder.

#include "app/web_transport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/feed.h"
#include "app/main_scene.h"
#include "app/managers.h"
#include "app/services.h"
#include "app/ui.h"
#include "engine/sim/simulation.h"
#include "tests/support/hostile_server.h"
#include "tests/support/recording_server.h"
#include "tests/support/temp_dir.h"

namespace {

using PlokTest::HostileServer;
namespace Hostile = PlokTest::Hostile;

// Each header gets its own line end and one blank line closes the head, so callers can append the
// body directly. A single header "A: 1" gives the status line, "A: 1" and an empty line, each
// ended by CRLF.
std::string Head(const std::string& statusLine, const std::vector<std::string>& headers) {
    std::string head = statusLine + "\r\n";
    for (const std::string& header : headers) head += header + "\r\n";
    return head + "\r\n";
}

std::string Text(const std::vector<std::uint8_t>& bytes) {
    return std::string(bytes.begin(), bytes.end());
}

// Binary mode keeps line ends as they are on disk. A file that cannot be opened reads as empty, so
// comparing it with a clip fails instead of throwing.
std::string Contents(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Sends the simulation's downloads through the real client transport. The simulation keeps a
// pointer to `web`, so `web` is declared before `sim` and is destroyed after it; `folder` likewise
// has to follow `temp`, from which it is initialised.
class WebTransport : public testing::Test {
protected:
    WebTransport() { sim.platform.web.UseTransport(&web); }

    // Returns false when the limit of 500 is used up, so a download that hangs fails its test
    // instead of blocking the run.
    bool RunUntilDone(const std::shared_ptr<Engine::WebDownload>& download) {
        return sim.RunUntil([&] { return download->IsDone(); }, 500);
    }

    PlokTest::TempDir temp;
    const std::filesystem::path folder = temp.Path();
    App::ClientWebTransport web;
    Engine::Sim::Simulation sim;
};

TEST_F(WebTransport, ADownloadArrivesWholeInMemoryOrInAFile) {
    // More than one TCP segment can carry, so the body has to be put together from several pieces.
    const std::string clip(200000, 'v');
    PlokTest::RecordingServer server;
    server.SetDefaultAnswer(PlokTest::Answer(200, clip, "video/mp4"));
    // Both downloads are started before either is waited for, so they can overlap and must not mix
    // their bodies.
    auto inMemory = sim.engine.Download(server.BaseUrl() + "/clip.mp4");
    auto inFile = sim.engine.Download(server.BaseUrl() + "/clip.mp4", folder / "clip.mp4");
    ASSERT_TRUE(RunUntilDone(inMemory));
    ASSERT_TRUE(RunUntilDone(inFile));
    EXPECT_EQ(inMemory->Error(), "");
    EXPECT_EQ(inMemory->Status(), 200);
    // Comparing inside EXPECT_TRUE keeps a mismatch from printing two strings of 200,000
    // characters.
    EXPECT_TRUE(Text(inMemory->Bytes()) == clip);
    EXPECT_EQ(inFile->Error(), "");
    // A download into a file keeps no copy in memory, yet its size is still reported.
    EXPECT_TRUE(inFile->Bytes().empty());
    EXPECT_EQ(inFile->Size(), clip.size());
    EXPECT_TRUE(Contents(folder / "clip.mp4") == clip);
    EXPECT_EQ(sim.platform.clock.SettleTimeouts(), 0u);
}

TEST_F(WebTransport, FailuresAndStatusesComeAsTheEngineTellsThem) {
    std::string gone;
    {
        PlokTest::RecordingServer closed;  // a port that was just free and now has no listener
        gone = closed.BaseUrl() + "/clip.mp4";
    }
    PlokTest::RecordingServer server;
    server.SetDefaultAnswer(PlokTest::Answer(404, "no such clip", "text/plain"));
    // An answer with an error status is still an answer: 404 comes with its status and no error
    // text. Where no answer came at all, the status is 0 and the error says why.
    struct Case {
        std::string url;
        long status;
        std::string error;  // the start of it
    } cases[] = {
        {server.BaseUrl() + "/missing.mp4", 404, ""},
        {gone, 0, "Couldn't connect to server"},
        {"/etc/passwd", 0, "The URL is relative and the client has no base address"},
        {"file:///etc/passwd", 0, "Unsupported protocol"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        auto download = sim.engine.Download(c.url);
        ASSERT_TRUE(RunUntilDone(download));
        EXPECT_EQ(download->Status(), c.status);
        EXPECT_EQ(download->Error().substr(0, c.error.size()), c.error);
        // The prefix check above passes for any text when no error is expected, so this one adds
        // that the expected and the actual error are either both empty or both filled.
        EXPECT_EQ(c.error.empty(), download->Error().empty()) << download->Error();
    }
}

// What the engine's request asks beyond a whole answer: a range, the head first, progress, a
// limit of its own, a stop.
TEST_F(WebTransport, RangesHeadsProgressLimitsAndStops) {
    const std::string clip = "0123456789abcdefghij";
    // Each connection takes the next script, so the four requests below have to stay in this
    // order: range, whole, limited, stopped. The indexes into server.Requests() rely on it too.
    HostileServer server(std::vector<PlokTest::ConnectionScript>{
        Hostile::Reply(Head("HTTP/1.1 206 Partial Content",
                            {"Content-Range: bytes 10-19/20", "Content-Length: 10"}) +
                       clip.substr(10)),
        Hostile::Reply(Head("HTTP/1.1 200 OK", {"Content-Length: 20"}) + clip),
        Hostile::Reply(Head("HTTP/1.1 200 OK", {"Content-Length: 20"}) + clip),
        Hostile::TrickledBody(clip, std::chrono::milliseconds(200)),
    });
    // Collects what the callbacks of one request deliver. They may run on a thread of the
    // transport while the test thread waits, hence the mutex and the atomic flag.
    struct Seen {
        std::mutex mutex;
        std::vector<Engine::WebHead> heads;
        std::string body;
        Engine::WebProgress last;
        Engine::WebResult result;
        std::atomic<bool> done{false};
    };
    // Fills in the address and the callbacks, keeps whatever else the caller set, and blocks until
    // the request has ended. The callbacks hold a reference to `seen`, which therefore has to
    // outlive the request.
    auto get = [&](Engine::WebRequest request, Seen& seen) {
        request.url = server.BaseUrl() + "/clip.mp4";
        request.onHead = [&seen](const Engine::WebHead& head) {
            std::lock_guard lock(seen.mutex);
            seen.heads.push_back(head);
        };
        request.onBody = [&seen](std::string_view piece) {
            std::lock_guard lock(seen.mutex);
            seen.body.append(piece);
        };
        request.onProgress = [&seen](const Engine::WebProgress& progress) {
            std::lock_guard lock(seen.mutex);
            seen.last = progress;
        };
        web.Get(std::move(request), [&seen](Engine::WebResult result) {
            {
                std::lock_guard lock(seen.mutex);
                seen.result = std::move(result);
            }
            // Set last, after the result is stored. Once the test thread reads true, it can look
            // at the fields without taking the lock.
            seen.done = true;
        });
        // No frames run here because the transport is used directly, so the wait is in real time:
        // 2000 rounds of 5 ms, at least 10 seconds before it gives up.
        for (int i = 0; i < 2000 && !seen.done; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        ASSERT_TRUE(seen.done);
    };

    Seen ranged;
    Engine::WebRequest from;
    // An open range: from 10 is sent as "bytes=10-". The answer "bytes 10-19/20" then has to be
    // read as start 10, length 10 and total 20, where the total is the size of the whole clip and
    // not of this part.
    from.from = 10;
    get(from, ranged);
    EXPECT_EQ(ranged.result.error, "");
    ASSERT_EQ(ranged.heads.size(), 1u);
    EXPECT_EQ(ranged.heads[0].status, 206);
    EXPECT_EQ(ranged.heads[0].start, 10u);
    EXPECT_EQ(ranged.heads[0].length, 10u);
    EXPECT_EQ(ranged.heads[0].total, 20u);
    EXPECT_EQ(ranged.body, clip.substr(10));
    // The line ends on both sides make sure that this is a complete header line and not part of a
    // longer one.
    EXPECT_EQ(server.Requests().at(0).find("\r\nRange: bytes=10-\r\n") != std::string::npos, true);

    Seen whole;
    get({}, whole);
    ASSERT_EQ(whole.heads.size(), 1u);
    EXPECT_EQ(whole.heads[0].start, 0u);
    EXPECT_EQ(whole.heads[0].total, 20u);
    EXPECT_EQ(whole.last.received, 20u);
    EXPECT_EQ(whole.last.total, 20u);
    // The pieces went to onBody, so the result does not carry the body a second time.
    EXPECT_TRUE(whole.result.bytes.empty());
    EXPECT_EQ(server.Requests().at(1).find("Range:"), std::string::npos);

    Seen limited;
    Engine::WebRequest small;
    // The head already announces 20 bytes against a limit of 10, so the body callback gets
    // nothing, not even the first 10 bytes.
    small.maxBytes = 10;
    get(small, limited);
    EXPECT_EQ(limited.result.error, "The answer's body is larger than the limit of 10 bytes");
    EXPECT_TRUE(limited.body.empty());

    Seen stopped;
    std::stop_source stop;
    Engine::WebRequest stoppable;
    stoppable.stop = stop.get_token();
    // The call to `get` blocks this thread, so the stop has to come from another one. It falls
    // after 500 ms, while the trickled body is still on its way, so fewer than 20 characters have
    // arrived.
    std::thread stopper([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        stop.request_stop();
    });
    get(stoppable, stopped);
    // The thread uses `stop` by reference and has to be joined before either of them goes out of
    // scope.
    stopper.join();
    EXPECT_TRUE(stopped.result.cancelled);
    EXPECT_EQ(stopped.result.error, "The operation was canceled.");
    EXPECT_LT(stopped.body.size(), clip.size());
}

// The download task streams the clip into a temporary file in the storage folder and gives it
// its name only when it came whole; whatever fails leaves nothing there.
TEST(DownloadTask, KeepsOnlyAWholeClipInTheStorageFolder) {
    const PlokTest::TempDir temp;
    const std::filesystem::path& folder = temp.Path();
    const std::string clip(300000, 'c');
    // One script for each round of the loop below, in the order of `outcomes`: a whole clip, a
    // body without end, and a head that promises 300,000 bytes followed by only 1000.
    HostileServer media(std::vector<PlokTest::ConnectionScript>{
        Hostile::Reply(Head("HTTP/1.1 200 OK", {"Content-Length: 300000"}) + clip),
        Hostile::EndlessBody(),
        Hostile::Reply(Head("HTTP/1.1 200 OK", {"Content-Length: 300000"}) + clip.substr(0, 1000)),
    });
    const std::string page = R"({"total_pages":1,"ploks":[{"id":1,"duration":"15",)"
                             R"("file_versions":{"share":{"default":")" +
                             media.BaseUrl() +
                             R"(/clip.mp4"}}},{"id":2,"duration":"15",)"
                             R"("file_versions":{"share":{"default":")" +
                             media.BaseUrl() + R"(/clip.mp4"}}}]})";
    PlokTest::RecordingServer service;
    service.SetDefaultAnswer(PlokTest::Answer(200, page));

    // The limit is 1 << 20 = 1,048,576 bytes. The clip of 300,000 fits, while the endless body
    // runs into it.
    App::ClientWebTransport tight({}, std::size_t{1} << 20);
    Engine::Sim::Simulation channel([&](Engine::Sim::SimPlatform& p) {
        p.sharedStorageRoot = folder;
        p.web.UseTransport(&tight);
    });
    App::SceneSettings settings;
    settings.serviceHost = service.HostPort();
    // Long enough to keep adverts from coming due during the run.
    settings.advertInterval = 1e6f;
    App::BuildMainScene(channel.engine, settings);
    channel.Step();
    App::Managers::Live().uIManager->StartLoop();
    // DownloadPlok needs a current clip, so the loop has to get as far as preparing one first.
    ASSERT_TRUE(channel.RunUntil(
        [&] {
            const auto log = channel.Log();
            return std::any_of(log.begin(), log.end(), [](const std::string& line) {
                return line.rfind("Video prepared in ", 0) == 0;
            });
        },
        100));

    // Lists every entry of the folder, so a temporary file left behind is counted as well. Sorting
    // is needed because directory iteration has no fixed order.
    auto files = [&] {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(folder)) {
            names.push_back(entry.path().filename().string());
        }
        std::sort(names.begin(), names.end());
        return names;
    };
    const std::string tooLarge =
        "Download failed: The answer's body is larger than the limit of 1 MiB";
    const std::string outcomes[] = {"", tooLarge, "Download failed: Transferred a partial file"};
    for (const std::string& outcome : outcomes) {
        SCOPED_TRACE(outcome);
        // The log and the recorded calls keep growing from round to round. These marks limit the
        // checks to what the current download adds; without them the second failure would be taken
        // for the third.
        const std::size_t logged = channel.Log().size();
        const std::size_t opened = channel.Calls("urls").size();
        App::Managers::Live().serviceManager->DownloadPlok();
        // A round ends in one of two ways: a new failure line in the log, or a new call on the
        // "urls" channel, which marks a finished download.
        ASSERT_TRUE(channel.RunUntil(
            [&] {
                const auto log = channel.Log();
                return std::any_of(log.begin() + static_cast<std::ptrdiff_t>(logged), log.end(),
                                   [](const std::string& line) {
                                       return line.rfind("Download failed: ", 0) == 0;
                                   }) ||
                       channel.Calls("urls").size() > opened;
            },
            500));
        if (outcome.empty()) {
            ASSERT_EQ(files().size(), 1u);
            EXPECT_EQ(files()[0].rfind("PLOKS", 0), 0u);
            EXPECT_TRUE(Contents(folder / files()[0]) == clip);
        } else {
            const auto log = channel.Log();
            EXPECT_NE(
                std::find_if(log.begin() + static_cast<std::ptrdiff_t>(logged), log.end(),
                             [&](const std::string& line) { return line.rfind(outcome, 0) == 0; }),
                log.end());
            // The one file is the clip from the first round, so after a failure the count has to
            // stay at 1 and not drop to 0.
            EXPECT_EQ(files().size(), 1u) << "a failed download left something behind";
        }
    }
}

}  // namespace
