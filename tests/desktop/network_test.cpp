// The desktop platform on the network: the real frame loop against the sample service and
// against servers that misbehave.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "api_client/model/plok.h"
#include "api_client/model/timeline.h"
#include "api_client/plok_service.h"
#include "app/feed.h"
#include "app/main_scene.h"
#include "app/managers.h"
#include "app/player.h"
#include "app/preload.h"
#include "app/ui.h"
#include "app/web_transport.h"
#include "async/sync_wait.h"
#include "engine/desktop/desktop_platform.h"
#include "engine/desktop/detail/basics.h"
#include "engine/engine.h"
#include "engine/scene_object.h"
#include "engine/video_player.h"
#include "service/sample_service.h"
#include "tests/desktop/desktop_support.h"
#include "tests/support/hostile_server.h"
#include "tests/support/sample_media.h"
#include "tests/support/test_pki.h"

namespace {

namespace Hostile = PlokTest::Hostile;

// rfind with position 0 tests the start of the target alone, so it is a prefix check; the bool
// adds as 0 or 1.
std::size_t TimelineRequests(const PlokSample::SampleService& service) {
    std::size_t n = 0;
    for (const auto& r : service.Requests()) n += r.target.rfind("/api/v2/timeline", 0) == 0;
    return n;
}

Engine::Desktop::DesktopOptions Headless(const DesktopTest::TempDir& dir) {
    Engine::Desktop::DesktopOptions options;
    options.headless = true;
    options.storageRoot = dir.Path();
    return options;
}

// The channel's scene against the service at `host`, with no advert in the way, and the loop
// started on the tag feed of `tag` as the menu starts it; `beforeFirstFrame` adds what a test
// puts beside the scene.
void StartTagFeed(Engine::Engine& engine, const std::string& host, const std::string& tag,
                  const std::function<void()>& beforeFirstFrame = {}) {
    // The order counts: the hook runs after the scene is built and before its first frame, so what
    // it attaches sees that frame too; the tag is set before StartLoop, so the loop starts on it.
    App::SceneSettings settings;
    settings.serviceHost = host;
    settings.advertInterval = 1e6f;
    App::BuildMainScene(engine, settings);
    if (beforeFirstFrame) beforeFirstFrame();
    engine.Step();
    App::Managers::Live().ploksManager->teg(tag);
    App::Managers::Live().uIManager->StartLoop();
}

bool Shown(const Engine::Desktop::DesktopPlatform& platform, const std::string& notice) {
    const auto notices = platform.CurrentNotices();
    return std::find(notices.begin(), notices.end(), notice) != notices.end();
}

TEST(DesktopNetwork, ProgressIsTextInTheUnitOfTheWhole) {
    // The two numbers are bytes received and bytes in all. The whole picks the unit, so 0 of
    // 3'400'000 reads 0.0 in MB and 120'000 of 420'000 stays in KB. Units are powers of ten, and
    // of these texts only those in MB show a decimal. A whole of 0 stands for an unknown size: the
    // text then drops it and takes its unit from what has arrived.
    const std::vector<std::pair<Engine::WebProgress, std::string>> cases = {
        {{1'234'567, 3'400'000}, "Downloading 1.2 of 3.4 MB"},
        {{0, 3'400'000}, "Downloading 0.0 of 3.4 MB"},
        {{120'000, 420'000}, "Downloading 120 of 420 KB"},
        {{12, 900}, "Downloading 12 of 900 bytes"},
        {{1'234'567, 0}, "Downloading 1.2 MB"},
    };
    for (const auto& [progress, text] : cases) {
        EXPECT_EQ(Engine::Desktop::detail::ProgressText(progress), text);
    }
}

// A download says on screen how far it has come and how it ended, a limit passed named.
TEST(DesktopNetwork, ADownloadShowsItsProgressAndItsEnd) {
    // Shared with the server's script, which waits on it from another thread. It stands above the
    // server so that it outlives the script that refers to it.
    std::atomic<bool> release{false};
    PlokTest::HostileServer server(std::vector<PlokTest::ConnectionScript>{
        [&release](PlokTest::HostileConnection& connection) {
            // The first 1'200'000 of 3'000'000 bytes go out and the rest is held back, which
            // freezes the progress at 1.2 of 3.0 MB for as long as the test needs to see it. The
            // wait also ends when Pause reports false.
            if (!connection.Send("HTTP/1.1 200 OK\r\nContent-Length: 3000000\r\n\r\n") ||
                !connection.Send(std::string(1'200'000, 'x'))) {
                return;
            }
            while (!release && connection.Pause(std::chrono::milliseconds(10))) {
            }
            connection.Send(std::string(1'800'000, 'x'));
        },
        Hostile::Reply("HTTP/1.1 200 OK\r\nContent-Length: 5000000\r\n\r\n"),
    });
    DesktopTest::TempDir dir;
    // The limit is 4 << 20 = 4'194'304 bytes: the first clip's 3'000'000 fit, the 5'000'000
    // announced for the second do not.
    App::ClientWebTransport web({}, std::size_t{4} << 20);
    Engine::Desktop::DesktopOptions options;
    options.headless = true;
    options.storageRoot = dir.Path();
    options.web = &web;
    Engine::Desktop::DesktopPlatform platform(std::move(options));
    Engine::Engine engine(platform.GetPlatform());

    auto download = engine.Download(server.BaseUrl() + "/clip.mp4", dir.Path() / "clip.mp4");
    // Not a fatal assertion: returning here would leave release unset and the script still
    // waiting.
    EXPECT_TRUE(DesktopTest::RunUntil(
        engine, [&] { return Shown(platform, "Downloading 1.2 of 3.0 MB"); }));
    release = true;
    ASSERT_TRUE(DesktopTest::RunUntil(engine, [&] { return download->IsDone(); }));
    EXPECT_EQ(download->Error(), "");
    EXPECT_EQ(std::filesystem::file_size(dir.Path() / "clip.mp4"), 3'000'000u);
    EXPECT_TRUE(Shown(platform, "Downloaded 3.0 MB"));
    for (const auto& notice : platform.CurrentNotices()) {
        EXPECT_NE(notice.rfind("Downloading", 0), 0u) << "progress left after the end";
    }

    // The second script sends headers and no body, so the refusal rests on the announced length
    // alone. The notice counts the limit in MiB, unlike the decimal MB of the progress.
    auto tooLarge = engine.Download(server.BaseUrl() + "/long.mp4", dir.Path() / "long.mp4");
    ASSERT_TRUE(DesktopTest::RunUntil(engine, [&] { return tooLarge->IsDone(); }));
    EXPECT_TRUE(
        Shown(platform, "Download failed: The answer's body is larger than the limit of 4 MiB"));
}

// What a service hands over is fetched and played from the web only, by the client's rules for
// schemes, redirects, sizes, time and trust: for a download and for the video player alike. The
// server beside the one asked counts what reached it, which must be nothing.
TEST(DesktopNetwork, MediaFromAHostileServerIsRefusedBeforeAnythingGoesOut) {
    DesktopTest::TempDir dir;
    const PlokTest::TestPki pki = PlokTest::TestPki::Make(dir.Path() / "pki");
    const std::filesystem::path clipFile = DesktopTest::MakeClip(dir.Path(), "clip", 1.0);
    ASSERT_FALSE(clipFile.empty());
    std::ifstream in(clipFile, std::ios::binary);
    const std::string clip(std::istreambuf_iterator<char>(in), {});
    const auto clipAnswer = Hostile::Answer(
        "HTTP/1.1 200 OK",
        {"Content-Type: video/mp4", "Content-Length: " + std::to_string(clip.size())}, clip);
    // One server for all rows: its connection count runs on from row to row, so a late connection
    // still shows in a later check.
    PlokTest::HostileServer side(Hostile::Silent());
    const std::string sideAddress = "127.0.0.1:" + std::to_string(side.Port());

    struct Row {
        std::string name;
        std::vector<PlokTest::ConnectionScript> scripts;  // the server asked; none: no server
        bool tls;
        std::string url;       // "MEDIA" stands for the server asked, "SIDE" for the one beside
        bool trusted;          // the CA file trusts the test's certificates
        std::string download;  // the start of the notice
        std::string video;     // "plays", or a part of what the failure says ("": any)
    };
    // A redirect that is not followed is reported by its own status, 301 or 302, not as an
    // unsupported protocol. The playlist row splits the two paths: as a download it is just bytes
    // and succeeds, while the player has to refuse it without asking for the entry it lists. The
    // last two rows serve the same answer under the same certificate and differ in trust alone.
    const std::vector<Row> rows = {
        {"an endless body",
         {Hostile::EndlessBody()},
         false,
         "MEDIA/clip.mp4",
         false,
         "Download failed: The answer's body is larger than the limit of 4 MiB",
         ""},
        {"a body trickled past the deadline",
         {Hostile::TrickledBody(std::string(100, 'x'), std::chrono::milliseconds(200))},
         false,
         "MEDIA/clip.mp4",
         false,
         "Download failed: The request did not complete within its deadline of 1500 ms",
         ""},
        {"https redirected to http",
         {Hostile::Redirect(302, "http://SIDE/clip.mp4")},
         true,
         "MEDIA/clip.mp4",
         true,
         "Download failed: HTTP status 302",
         "HTTP status 302"},
        {"http redirected to ftp",
         {Hostile::Redirect(302, "ftp://SIDE/clip.mp4")},
         false,
         "MEDIA/clip.mp4",
         false,
         "Download failed: HTTP status 302",
         "HTTP status 302"},
        {"http redirected to gopher",
         {Hostile::Redirect(301, "gopher://SIDE/_SET%20pwned%201%0D%0A")},
         false,
         "MEDIA/clip.mp4",
         false,
         "Download failed: HTTP status 301",
         "HTTP status 301"},
        {"a gopher URL",
         {},
         false,
         "gopher://SIDE/_SET%20pwned%201%0D%0A",
         false,
         "Download failed: Unsupported protocol",
         "not a web address"},
        {"a dict URL",
         {},
         false,
         "dict://SIDE/d:pwned",
         false,
         "Download failed: Unsupported protocol",
         "not a web address"},
        {"an ftp URL",
         {},
         false,
         "ftp://SIDE/clip.mp4",
         false,
         "Download failed: Unsupported protocol",
         "not a web address"},
        {"a file URL",
         {},
         false,
         "file:///etc/passwd",
         false,
         "Download failed: Unsupported protocol",
         "not a web address"},
        {"a path",
         {},
         false,
         "/etc/shadow",
         false,
         "Download failed: The URL is relative",
         "not a web address"},
        {"a playlist, whose entries are not followed",
         {Hostile::Answer("HTTP/1.1 200 OK", {},
                          "#EXTM3U\nhttp://" + sideAddress + "/entry.mp4\n/etc/passwd\n")},
         false,
         "MEDIA/list.m3u",
         false,
         "Downloaded ",
         ""},
        {"a certificate that does not verify",
         {clipAnswer},
         true,
         "MEDIA/clip.mp4",
         false,
         "Download failed: SSL peer certificate",
         "certificate"},
        {"the same certificate trusted through the CA file",
         {clipAnswer},
         true,
         "MEDIA/clip.mp4",
         true,
         "Downloaded ",
         "plays"},
    };
    // Transport, platform and engine are built anew in each pass, so notices and events start
    // empty.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::optional<PlokTest::HostileServer> media;
        if (!row.scripts.empty()) {
            media.emplace(row.scripts, row.tls ? std::optional(pki.server) : std::nullopt);
        }
        // Replaces each key in its own copy of the text, searching again from the start after each
        // change, which ends because neither value contains its key. MEDIA/clip.mp4 becomes the
        // server's base address followed by /clip.mp4.
        auto resolve = [&](std::string text) {
            for (const auto& [key, value] :
                 {std::pair<std::string, std::string>{"MEDIA", media ? media->BaseUrl() : ""},
                  {"SIDE", sideAddress}}) {
                for (auto at = text.find(key); at != std::string::npos; at = text.find(key)) {
                    text.replace(at, key.size(), value);
                }
            }
            return text;
        };
        const std::string url = resolve(row.url);

        PlokApi::HttpClientOptions limits;
        // A limit on the whole request, not on silence: the trickling row keeps sending and still
        // fails at 1500 ms.
        limits.deadline = std::chrono::milliseconds(1500);
        // The https row with the redirect is trusted too, so that its failure comes from the
        // redirect and not from the certificate.
        if (row.trusted) limits.caFile = pki.caFile.string();
        App::ClientWebTransport web(limits, std::size_t{4} << 20);
        std::vector<Engine::Desktop::VideoEvent> events;
        Engine::Desktop::DesktopOptions options;
        options.headless = true;
        options.storageRoot = dir.Path();
        options.web = &web;
        options.onVideoEvent = [&events](const Engine::Desktop::VideoEvent& e) {
            events.push_back(e);
        };
        Engine::Desktop::DesktopPlatform platform(std::move(options));
        Engine::Engine engine(platform.GetPlatform());

        auto download = engine.Download(resolve(row.url), dir.Path() / "download.mp4");
        ASSERT_TRUE(DesktopTest::RunUntil(engine, [&] { return download->IsDone(); }));
        const auto notices = platform.CurrentNotices();
        EXPECT_TRUE(std::any_of(notices.begin(), notices.end(), [&](const std::string& notice) {
            return notice.rfind(row.download, 0) == 0;
        })) << (notices.empty() ? "no notice" : notices.back());

        auto& player = engine.GetWorld().CreateObject("Player").AddComponent<Engine::VideoPlayer>();
        using Kind = Engine::Desktop::VideoEvent::Kind;
        // Gives the event's position, not a yes or no, because the failure text is read from it.
        // Looked up anew each time: frames append to the vector, which can invalidate an iterator
        // kept across them.
        auto saw = [&](Kind kind) {
            return std::find_if(events.begin(), events.end(),
                                [kind](const auto& e) { return e.kind == kind; });
        };
        // Left paused: the first picture is decoded without starting, which is enough to show that
        // the clip plays.
        player.Open(url, /*autoStart=*/false);
        // Waits for either outcome, so a row that goes the wrong way fails in the check below
        // instead of running out the wait.
        ASSERT_TRUE(DesktopTest::RunUntil(engine, [&] {
            return saw(Kind::Failed) != events.end() || saw(Kind::FirstFrame) != events.end();
        }));
        if (row.video == "plays") {
            EXPECT_NE(saw(Kind::FirstFrame), events.end());
        } else {
            ASSERT_NE(saw(Kind::Failed), events.end());
            EXPECT_NE(saw(Kind::Failed)->error.find(row.video), std::string::npos)
                << saw(Kind::Failed)->error;
        }
        player.Stop();
        EXPECT_EQ(side.Connections(), 0u);
    }
}

// On the real platform against the sample service: the next clip is fetched while the one before
// plays, before the page request of the step that plays it, and the player opens it from the file.
TEST(DesktopNetwork, TheNextClipIsLoadedAheadAndOpenedFromItsFile) {
    if (!PlokTest::HaveSampleMedia()) GTEST_SKIP() << "no sample media: scripts/setup makes them";
    PlokSample::SampleService service(PlokTest::WithSampleMedia());
    service.Start();
    // A tag whose second clip plays a few seconds, long enough to load the third, and no longer.
    std::string tag, third;
    float shortest = 1e9f;
    {
        // SyncWait blocks this thread, which could not run work queued to it, so no executor is
        // current while the client is in use.
        Async::ScopedCurrentExecutor none(nullptr);
        PlokApi::PlokService client(std::string(), service.HostPort());
        for (const char* t : {"cats", "dogs", "music", "dance", "food", "travel", "nature",
                              "gaming", "memes", "funny", "sport"}) {
            // Index 1 and 2 below stand for the second and third clip the app will play, so this
            // query has to list them in the order the scene's feed does.
            auto page = Async::SyncWait(
                client.Timelines()->GetTagFeedTimelineAsync(t, 1, 25, "newest_popular"));
            if (!page || !page->Ploks || page->Ploks->size() < 3) continue;
            const auto& next = page->Ploks->at(2);
            // Keeps the usable tag with the shortest play time of at least 2 seconds: with 6, 3.5
            // and 1.8 in turn, 3.5 wins. An equal time does not replace the earlier tag, and each
            // level of FileVersions is tested before its Url is read below.
            const float playTime = App::PlayerManager::PlayTime(page->Ploks->at(1)->Duration);
            if (playTime < 2.0f || playTime >= shortest || !next->FileVersions ||
                !next->FileVersions->share || !next->FileVersions->share->Url) {
                continue;
            }
            shortest = playTime;
            tag = t;
            third = *next->FileVersions->share->Url;
        }
    }
    ASSERT_FALSE(tag.empty()) << "no tag with a clip to load ahead";
    // Drops the search's own timeline requests, which would otherwise count as pages in the order
    // checked at the end.
    service.ClearRequests();
    const std::string thirdTarget = third.substr(third.find('/', third.find("//") + 2));

    DesktopTest::TempDir dir;
    App::ClientWebTransport web;
    std::vector<Engine::Desktop::VideoEvent> events;
    Engine::Desktop::DesktopOptions options = Headless(dir);
    options.web = &web;
    options.onVideoEvent = [&events](const Engine::Desktop::VideoEvent& e) { events.push_back(e); };
    Engine::Desktop::DesktopPlatform platform(std::move(options));
    Engine::Engine engine(platform.GetPlatform());
    // The preloader shares the transport given to the platform and writes into dir, which is how
    // an address is later recognised as a loaded file. Attached in the hook, it is in place before
    // the loop asks for its first page.
    StartTagFeed(engine, service.HostPort(), tag, [&] {
        App::ClipPreloader::Attach(engine, web, {std::uint64_t{32} << 20, dir.Path()});
    });

    using Kind = Engine::Desktop::VideoEvent::Kind;
    auto firstFrames = [&] {
        std::vector<std::string> urls;
        for (const auto& e : events) {
            if (e.kind == Kind::FirstFrame) urls.push_back(e.url);
        }
        return urls;
    };
    ASSERT_TRUE(DesktopTest::RunUntil(
        engine, [&] { return firstFrames().size() >= 2; }, std::chrono::seconds(40)));
    // The second clip came from the web, the third from the file loaded while the second played.
    const auto urls = firstFrames();
    EXPECT_EQ(urls[0].rfind("http://", 0), 0u) << urls[0];
    EXPECT_EQ(std::filesystem::path(urls[1]).parent_path(), dir.Path()) << urls[1];

    // The request log cut down to two words; requests for other targets are passed over. The page
    // request in front is the one that starts the feed.
    std::vector<std::string> order;
    for (const auto& request : service.Requests()) {
        if (request.target.rfind("/api/v2/timeline/", 0) == 0) order.push_back("page");
        if (request.target == thirdTarget) order.push_back("third");
    }
    ASSERT_GE(order.size(), 3u);
    EXPECT_EQ(std::vector<std::string>(order.begin(), order.begin() + 3),
              (std::vector<std::string>{"page", "third", "page"}))
        << "the third clip's media before the page of the step that plays it, and only once";
    // Over the whole log, not just its first three entries: the player opening the file must not
    // fetch the clip again.
    EXPECT_EQ(std::count(order.begin(), order.end(), "third"), 1);
}

// The real frame loop runs what arrived meanwhile once a frame, so a chain of start-overs (a
// refusing service, a feed without clips) sends one request a frame, not one per answer.
TEST(DesktopNetwork, AStartOverSendsAtMostOneRequestAFrame) {
    // Two ways to make the loop start over: each timeline request answered 503, with far more
    // repeats than the test can use up, or a tag whose feed is empty.
    struct Case {
        const char* name;
        std::string tag;
        bool refusing;
    } cases[] = {{"a refusing service", "cats", true}, {"a feed without clips", "nothing", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DesktopTest::TempDir dir;
        PlokSample::SampleService service;
        service.Start();
        if (c.refusing) {
            service.AddFault({"/api/v2/timeline", PlokSample::FaultKind::Status, 503, {}, 100000});
        }
        Engine::Desktop::DesktopPlatform platform(Headless(dir));
        Engine::Engine engine(platform.GetPlatform());
        StartTagFeed(engine, service.HostPort(), c.tag);
        ASSERT_TRUE(DesktopTest::RunUntil(engine, [&] { return TimelineRequests(service) >= 3; }));

        const std::size_t before = TimelineRequests(service);
        constexpr int kFrames = 50;
        DesktopTest::RunFrames(engine, kFrames);
        const std::size_t sent = TimelineRequests(service) - before;
        // At most 50 + 2 = 52: one a frame, with room for requests under way when the counting
        // starts or ends. At least 50 / 4 = 12, since an answer may take more than one frame to
        // arrive.
        EXPECT_LE(sent, static_cast<std::size_t>(kFrames) + 2);
        EXPECT_GE(sent, static_cast<std::size_t>(kFrames) / 4) << "the start-overs stopped";
    }
}

}  // namespace
