/*
 * Checks downloads and audio clip loads from the request to the release of their results. Most
 * tests put canned answers into the simulated web, by URL or as the default for URLs without an
 * entry, then make a request and run one Step, after which the result can be read. The last test
 * puts its own transport under a bare engine, to show that callbacks kept by a transport do not
 * keep finished results alive.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/sim/simulation.h"
#include "test_support.h"
#include "tests/support/temp_dir.h"

namespace {

using EngineTest::Runner;
using Trace = std::vector<std::string>;

std::vector<std::uint8_t> Bytes(const std::string& text) {
    return {text.begin(), text.end()};
}

// Holds its own share of the download, so the object lives while the coroutine is suspended; trace
// and engine are references and must outlive their last use here. The entry before the co_await
// and the one after it show both the wait and the frame in which it ended.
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
    sim.platform.web.results["https://cdn/clip.mp4"] = {Bytes("abc"), 200, "", false};
    auto& runner = sim.engine.GetWorld().CreateObject("runner").AddComponent<Runner>();
    Trace trace;
    auto download = sim.engine.Download("https://cdn/clip.mp4");
    runner.StartCoroutine(AwaitDownload(download, trace, sim.engine));
    // Done only once the frame loop has run the completion on the main thread.
    EXPECT_FALSE(download->IsDone());
    sim.Step();
    EXPECT_TRUE(download->IsDone());
    EXPECT_EQ(download->Bytes(), Bytes("abc"));
    // One Step was run, so frame 1 means the completion and the waiter's wake-up fell in the same
    // frame; a wake-up one frame later would leave only "waiting" here.
    EXPECT_EQ(trace, (Trace{"waiting", "done in frame 1 with 200 and 3 bytes"}));
    EXPECT_EQ(sim.Calls("web"), Trace{"GET https://cdn/clip.mp4"});
}

TEST(WebDownload, CannedAnswersCanFail) {
    Engine::Sim::Simulation sim;
    // No entry exists for the URL requested below, so this default answers it. A failure without
    // an HTTP answer has status 0 and an error text, and both must reach the caller unchanged.
    sim.platform.web.defaultResult = {{}, 0, "Could not resolve host: cdn", false};
    auto download = sim.engine.Download("https://cdn/missing.mp4");
    sim.Step();
    ASSERT_TRUE(download->IsDone());
    EXPECT_EQ(download->Status(), 0);
    EXPECT_EQ(download->Error(), "Could not resolve host: cdn");
}

// Into a file, the body goes there as it arrives and never into memory; a file that cannot be
// written fails the download, saying which.
TEST(WebDownload, IntoAFileTheBodyGoesThereAndAFileThatCannotBeWrittenFailsIt) {
    // Declared before the simulation and so destroyed after it: the folder outlasts the engine
    // that writes into it.
    const PlokTest::TempDir temp;
    const std::filesystem::path& folder = temp.Path();
    Engine::Sim::Simulation sim;
    sim.platform.web.results["https://cdn/clip.mp4"] = {Bytes("video bytes"), 200, ""};
    auto download = sim.engine.Download("https://cdn/clip.mp4", folder / "clip.mp4");
    // The subfolder "no" is never created, so opening the file fails although the canned answer
    // for this URL is a 200.
    auto nowhere = sim.engine.Download("https://cdn/clip.mp4", folder / "no" / "clip.mp4");
    sim.Step();
    ASSERT_TRUE(download->IsDone());
    EXPECT_EQ(download->Error(), "");
    EXPECT_EQ(download->Status(), 200);
    EXPECT_TRUE(download->Bytes().empty());
    // Size counts the bytes of the body, 11 for "video bytes", even though Bytes stays empty.
    EXPECT_EQ(download->Size(), 11u);
    // The download object is still held here, so the content must be complete in the file once
    // IsDone is true, not only when the object goes.
    std::ifstream in(folder / "clip.mp4", std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "video bytes");
    ASSERT_TRUE(nowhere->IsDone());
    // rfind from position 0 returns 0 only when the message begins with this text; what follows it
    // is left open and printed on failure.
    EXPECT_EQ(nowhere->Error().rfind("cannot create " + (folder / "no" / "clip.mp4").string(), 0),
              0u)
        << nowhere->Error();
}

TEST(AudioClips, ARequestGivesAClipOrTheNetworkFailure) {
    Engine::Sim::Simulation sim;
    // Only the bad URL has its own entry; the good one falls through to the default result.
    sim.platform.web.results["https://cdn/bad.mp3"] = {{}, 0, "Connection refused", false};
    sim.platform.web.defaultResult = {Bytes("mp3 data"), 200, "", false};
    auto good = sim.engine.LoadAudioClip("https://cdn/good.mp3");
    auto bad = sim.engine.LoadAudioClip("https://cdn/bad.mp3");
    sim.Step();
    ASSERT_TRUE(good->IsDone());
    ASSERT_TRUE(bad->IsDone());
    // The cast reaches the simulated clip's own fields, which tell the URL it came from and its
    // size, 8 bytes for "mp3 data".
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
    void Get(Engine::WebRequest, std::function<void(Engine::WebResult)> done) override {
        // Called before it is moved into the list, since a moved-from std::function can no longer
        // be relied on to hold its target.
        done({Bytes("video"), 200, "", false});
        _web.push_back(std::move(done));
    }
    void Load(const std::string&, std::stop_token,
              std::function<void(Engine::AudioClipResult)> done) override {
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
    // One object serves both interfaces. The platform takes plain pointers to it, so they are set
    // before the engine is built, and the transport is declared first to outlive the engine.
    platform.web = &transport;
    platform.audioClips = &transport;
    Engine::Engine engine(platform);

    auto download = engine.Download("https://cdn/clip.mp4");
    auto request = engine.LoadAudioClip("https://cdn/clip.mp3");
    engine.Step();
    ASSERT_TRUE(download->IsDone());
    ASSERT_TRUE(request->IsDone());
    ASSERT_NE(request->Clip(), nullptr);
    // Weak pointers watch the two objects without holding them, so the resets below give up this
    // test's last shares. The transport still has both callbacks then, and a share captured in
    // either would keep its pointer from expiring.
    const std::weak_ptr<Engine::WebDownload> downloadGone = download;
    const std::weak_ptr<Engine::AudioClip> clipGone = request->Clip();
    download.reset();
    request.reset();
    EXPECT_TRUE(downloadGone.expired());
    EXPECT_TRUE(clipGone.expired());
}

}  // namespace
