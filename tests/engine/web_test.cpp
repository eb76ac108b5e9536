#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/sim/simulation.h"
#include "test_support.h"

namespace {

using EngineTest::Runner;
using Trace = std::vector<std::string>;

std::vector<std::uint8_t> Bytes(const std::string& text) {
    return {text.begin(), text.end()};
}

// A loopback server on an ephemeral port that answers /clip.mp4 and 404 otherwise.
class LoopbackServer {
public:
    LoopbackServer() {
        _server.Get("/clip.mp4", [](const httplib::Request&, httplib::Response& res) {
            res.set_content(std::string("\0\1video bytes", 13), "video/mp4");
        });
        _port = _server.bind_to_any_port("127.0.0.1");
        _thread = std::thread([this] { _server.listen_after_bind(); });
        // The socket listens from the bind on; waiting for the loop only makes stop() safe.
        while (!_server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ~LoopbackServer() {
        _server.stop();
        _thread.join();
    }
    std::string Url(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(_port) + path;
    }

private:
    httplib::Server _server;
    int _port = 0;
    std::thread _thread;
};

Engine::Coroutine AwaitDownload(std::shared_ptr<Engine::WebDownload> download, Trace& trace,
                                Engine::Engine& engine) {
    trace.push_back("waiting");
    co_await Engine::WaitUntilDone{download};
    trace.push_back("done in frame " + std::to_string(engine.Time().FrameCount()) + " with " +
                    std::to_string(download->Status()) + " and " +
                    std::to_string(download->Bytes().size()) + " bytes");
}

TEST(WebDownload, ACannedDownloadIsDoneInTheNextFrameAndWakesItsWaiter) {
    Engine::Sim::Simulation sim;
    sim.platform.web.results["https://cdn/clip.mp4"] = {Bytes("abc"), 200, ""};
    auto& runner = sim.engine.GetWorld().CreateObject("runner").AddComponent<Runner>();
    Trace trace;
    auto download = sim.engine.Download("https://cdn/clip.mp4");
    runner.StartCoroutine(AwaitDownload(download, trace, sim.engine));
    // Done only once the frame loop has run the completion on the main thread.
    EXPECT_FALSE(download->IsDone());
    sim.Step();
    EXPECT_TRUE(download->IsDone());
    EXPECT_EQ(download->Bytes(), Bytes("abc"));
    EXPECT_EQ(trace, (Trace{"waiting", "done in frame 1 with 200 and 3 bytes"}));
    EXPECT_EQ(sim.Calls("web"), Trace{"GET https://cdn/clip.mp4"});
}

TEST(WebDownload, CannedAnswersCanFail) {
    Engine::Sim::Simulation sim;
    sim.platform.web.defaultResult = {{}, 0, "Could not resolve host: cdn"};
    auto download = sim.engine.Download("https://cdn/missing.mp4");
    sim.Step();
    ASSERT_TRUE(download->IsDone());
    EXPECT_EQ(download->Status(), 0);
    EXPECT_EQ(download->Error(), "Could not resolve host: cdn");
}

TEST(WebDownload, ARealDownloadOverLoopbackFinishesWithinOneSimFrame) {
    LoopbackServer server;
    Engine::Sim::Simulation sim;
    sim.platform.web.UseRealHttp(true);
    auto& runner = sim.engine.GetWorld().CreateObject("runner").AddComponent<Runner>();
    Trace trace;
    auto clip = sim.engine.Download(server.Url("/clip.mp4"));
    auto missing = sim.engine.Download(server.Url("/nothing"));
    runner.StartCoroutine(AwaitDownload(clip, trace, sim.engine));
    sim.Step();
    ASSERT_TRUE(clip->IsDone());
    ASSERT_TRUE(missing->IsDone());
    EXPECT_EQ(clip->Status(), 200);
    EXPECT_EQ(clip->Bytes(), Bytes(std::string("\0\1video bytes", 13)));
    EXPECT_EQ(clip->Error(), "");
    EXPECT_EQ(missing->Status(), 404);
    EXPECT_EQ(missing->Error(), "");
    EXPECT_EQ(trace, (Trace{"waiting", "done in frame 1 with 200 and 13 bytes"}));
    EXPECT_EQ(sim.platform.clock.SettleTimeouts(), 0u);
}

TEST(WebDownload, ARealDownloadWithoutAServerFailsWithTheTransportsText) {
    std::string url;
    {
        LoopbackServer gone;  // a port that was just free and now has no listener
        url = gone.Url("/clip.mp4");
    }
    Engine::Sim::Simulation sim;
    sim.platform.web.UseRealHttp(true);
    auto download = sim.engine.Download(url);
    sim.Step();
    ASSERT_TRUE(download->IsDone());
    EXPECT_EQ(download->Status(), 0);
    EXPECT_FALSE(download->Error().empty());
}

TEST(AudioClips, ARequestGivesAClipOrTheNetworkFailure) {
    Engine::Sim::Simulation sim;
    sim.platform.web.results["https://cdn/bad.mp3"] = {{}, 0, "Connection refused"};
    sim.platform.web.defaultResult = {Bytes("mp3 data"), 200, ""};
    auto good = sim.engine.LoadAudioClip("https://cdn/good.mp3");
    auto bad = sim.engine.LoadAudioClip("https://cdn/bad.mp3");
    sim.Step();
    ASSERT_TRUE(good->IsDone());
    ASSERT_TRUE(bad->IsDone());
    auto* clip = dynamic_cast<Engine::Sim::SimAudioClip*>(good->Clip().get());
    ASSERT_NE(clip, nullptr);
    EXPECT_EQ(clip->url, "https://cdn/good.mp3");
    EXPECT_EQ(clip->size, 8u);
    EXPECT_EQ(good->Error(), "");
    EXPECT_EQ(bad->Clip(), nullptr);
    EXPECT_EQ(bad->Error(), "Connection refused");
}

// A transport and a loader that answer at once but keep every callback they were given, as a
// transport destroys its handler on its own thread some time after calling it.
class KeepingTransport : public Engine::IWebTransport, public Engine::IAudioClipLoader {
public:
    void Get(const std::string&, std::function<void(Engine::WebResult)> done) override {
        done({Bytes("video"), 200, ""});
        _web.push_back(std::move(done));
    }
    void Load(const std::string&, std::function<void(Engine::AudioClipResult)> done) override {
        done({std::make_shared<Engine::AudioClip>(), ""});
        _clips.push_back(std::move(done));
    }

private:
    std::vector<std::function<void(Engine::WebResult)>> _web;
    std::vector<std::function<void(Engine::AudioClipResult)>> _clips;
};

TEST(WebDownload, AFinishedRequestGoesWithItsLastHolderNotWithTheTransportsCallback) {
    Engine::Sim::SimPlatform sim;
    KeepingTransport transport;
    Engine::Platform platform = sim.GetPlatform();
    platform.web = &transport;
    platform.audioClips = &transport;
    Engine::Engine engine(platform);

    auto download = engine.Download("https://cdn/clip.mp4");
    auto request = engine.LoadAudioClip("https://cdn/clip.mp3");
    engine.Step();
    ASSERT_TRUE(download->IsDone());
    ASSERT_TRUE(request->IsDone());
    ASSERT_NE(request->Clip(), nullptr);
    const std::weak_ptr<Engine::WebDownload> downloadGone = download;
    const std::weak_ptr<Engine::AudioClip> clipGone = request->Clip();
    download.reset();
    request.reset();
    EXPECT_TRUE(downloadGone.expired());
    EXPECT_TRUE(clipGone.expired());
}

}  // namespace
