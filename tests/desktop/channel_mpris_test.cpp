// plok-channel on a session bus of the test's own, against the sample service, steered from
// outside the way a desktop does it: with playerctl, and with plain D-Bus calls and signals.

#include <gtest/gtest.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "api_client/service_host.h"
#include "engine/mpris/mpris_server.h"
#include "service/sample_service.h"
#include "tests/desktop/desktop_support.h"
#include "tests/support/clip_pages.h"
#include "tests/support/mpris_clients.h"
#include "tests/support/process.h"
#include "tests/support/recording_server.h"
#include "tests/support/sample_media.h"
#include "tests/support/session_bus.h"

namespace {

using Peer = PlokTest::MprisPeer;
using std::chrono::seconds;

// Only bounds a hang: every wait ends as soon as its condition holds.
constexpr seconds Patience{60};
// The channel's own limit, far beyond what a test takes.
constexpr const char* Lifetime = "150";

// What the bus shows of the item on screen.
struct Item {
    std::string trackid, title, artist, url, artUrl, length;
};

class PlokChannelOnTheBus : public testing::Test {
protected:
    void SetUp() override {
        if (!PlokTest::HaveSampleMedia())
            GTEST_SKIP() << "no sample media: scripts/setup makes them";
        ASSERT_TRUE(bus.Running()) << bus.Problem();
        service = std::make_unique<PlokSample::SampleService>(PlokTest::WithSampleMedia());
        service->Start();
    }
    void TearDown() override {
        // A test that failed half-way ends the channel it left running.
        if (channel.valid() && channel.wait_for(seconds(0)) != std::future_status::ready) {
            Peer(bus.Address()).Call(Peer::Root, "Quit");
        }
    }

    // plok-channel beside the test, run to its end on a thread of its own.
    // `host` is the sample service's unless given.
    void Start(std::vector<std::string> args, std::vector<std::string> environment,
               std::vector<std::string> unset, std::string host = "") {
        args.insert(args.begin(), PLOK_CHANNEL);
        if (host.empty()) host = service->HostPort();
        args.insert(args.end(), {"--host", host, "--seconds", Lifetime});
        PlokTest::ProcessOptions options;
        options.environment = std::move(environment);
        options.environment.push_back(bus.Environment());
        options.environment.push_back("XDG_CONFIG_HOME=" + dir.Path().string());
        options.environment.push_back("XDG_STATE_HOME=" + (dir.Path() / "state").string());
        options.unsetEnvironment = std::move(unset);
        options.timeout = seconds(200);
        channel = std::async(std::launch::async,
                             [args, options] { return PlokTest::RunProcess(args, options); });
    }
    // After Quit: the channel ended by itself, well before its own limit.
    PlokTest::ProcessResult Ended() {
        EXPECT_EQ(channel.wait_for(Patience), std::future_status::ready) << "it did not end";
        return channel.get();
    }

    PlokTest::PlayerctlResult Playerctl(std::vector<std::string> args) {
        args.insert(args.begin(), "--player=plok_channel");
        return PlokTest::Playerctl(bus, args);
    }
    // playerctl's answer, once `holds` is true of it: asked again after each change that the
    // player announces (or its coming onto the bus), heard from before the first answer.
    std::string Await(std::vector<std::string> args,
                      const std::function<bool(const std::string&)>& holds) {
        Peer changes(bus.Address());
        changes.Watch();
        changes.WatchOwners();
        const auto deadline = std::chrono::steady_clock::now() + Patience;
        std::string last;
        do {
            auto result = Playerctl(args);
            last = result.exitCode == 0 ? result.out : result.err;
            if (result.exitCode == 0 && holds(result.out)) return result.out;
        } while (changes.NextChange(std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now())));
        ADD_FAILURE() << "playerctl " << args[0] << " never held; last: " << last;
        return last;
    }
    std::string AwaitStatus(const std::string& status) {
        return Await({"status"}, [&](const std::string& s) { return s == status; });
    }
    // A command, and the status it leads to.
    void Steer(const std::string& command, const std::string& status) {
        Run({command});
        AwaitStatus(status);
    }
    std::string Run(std::vector<std::string> args) {
        auto result = Playerctl(args);
        EXPECT_EQ(result.exitCode, 0) << args[0] << ": " << result.err;
        return result.out;
    }
    // The item on screen, once there is one other than `other`.
    Item AwaitItem(const std::string& other = "") {
        Item item;
        Await({"metadata", "--format",
               "{{mpris:trackid}}|{{xesam:title}}|{{xesam:artist}}|{{xesam:url}}|"
               "{{mpris:artUrl}}|{{mpris:length}}"},
              [&](const std::string& line) {
                  std::vector<std::string> parts;
                  for (std::size_t start = 0;;) {
                      const auto bar = line.find('|', start);
                      parts.push_back(line.substr(start, bar - start));
                      if (bar == std::string::npos) break;
                      start = bar + 1;
                  }
                  parts.resize(6);
                  item = {parts[0], parts[1], parts[2], parts[3], parts[4], parts[5]};
                  return item.trackid.rfind("'/", 0) == 0 && item.trackid != other;
              });
        return item;
    }
    // The clip of the catalogue that the bus names, and what its item must be.
    void ExpectTheClipOf(const Item& item) {
        const PlokSample::Catalogue catalogue = service->CatalogueSnapshot();
        const PlokSample::ClipInfo* found = nullptr;
        for (const auto& clip : catalogue.Clips()) {
            if ("'" + Engine::Mpris::TrackPath("/org/plok/channel/track", std::to_string(clip.id)) +
                    "'" ==
                item.trackid) {
                found = &clip;
            }
        }
        ASSERT_NE(found, nullptr) << item.trackid;
        const auto& media = PlokSample::MediaPool().at(found->media);
        EXPECT_EQ(item.title, found->title);
        EXPECT_EQ(item.artist, catalogue.ChannelById(found->channelId)->title);
        EXPECT_EQ(item.url,
                  PlokApi::ServiceRootFor(service->HostPort()) + "/view/" + found->permalink);
        EXPECT_EQ(item.artUrl,
                  "http://" + service->HostPort() + "/media/images/" + media.stem + ".jpg");
        EXPECT_EQ(item.length, std::to_string(std::lround(std::stod(media.duration) * 1e6)));
        // The clip that the bus names is the one the player opens (the bus may be told of it
        // a moment before: from when the loop picks it and shows its title over the noise).
        const std::string video = "/media/video/" + media.stem + ".mp4";
        EXPECT_TRUE(service->AwaitRequest(
            [&](const PlokSample::LoggedRequest& request) { return request.target == video; },
            Patience))
            << media.stem;
    }

    // The first clip, once it is on the bus; the one the player opens.
    Item AwaitPlaying() {
        AwaitStatus("Playing");
        const Item item = AwaitItem();
        ExpectTheClipOf(item);
        return item;
    }

    PlokTest::SessionBus bus;
    DesktopTest::TempDir dir;
    std::unique_ptr<PlokSample::SampleService> service;
    std::future<PlokTest::ProcessResult> channel;
};

// The play time that the player gives a clip of each length of the sample media (the bus's
// mpris:length), worked out by hand: a clip is shown for as many whole runs as fit into ten
// seconds, one run being its length less one second, and a clip longer than that for one run.
std::optional<double> PlayTimeOf(const std::string& lengthMicroseconds) {
    static const std::pair<const char*, double> worked[] = {
        {"800000", -0.2}, {"1000000", 0}, {"2500000", 9},   {"3500000", 10},
        {"5000000", 8},   {"8000000", 7}, {"11000000", 10}, {"15000000", 14},
    };
    for (const auto& [length, play] : worked) {
        if (lengthMicroseconds == length) return play;
    }
    return std::nullopt;
}

// The bus is told of no item other than `held` for `span`: a change to another one (or to none)
// fails at once. The peer watches already.
void ExpectTheItemHeldFor(Peer& peer, const Item& held, std::chrono::duration<double> span) {
    const std::string path = held.trackid.substr(1, held.trackid.size() - 2);  // unquoted
    const auto until = std::chrono::steady_clock::now() +
                       std::chrono::duration_cast<std::chrono::steady_clock::duration>(span);
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            until - std::chrono::steady_clock::now());
        if (left.count() <= 0) return;
        const std::optional<std::string> change = peer.NextChange(left);
        if (!change) return;
        if (change->find("\"Metadata\"") != std::string::npos &&
            change->find("\"mpris:trackid\": o " + path) == std::string::npos) {
            ADD_FAILURE() << "the item changed: " << *change;
            return;
        }
    }
}

// As long as the whole play time of `held` could last had its countdown gone on, and a second
// more: each pass of 0.1 s of play time waits at least two frames at 25 frames a second.
std::chrono::duration<double> LongestCountdown(const Item& held) {
    const std::optional<double> play = PlayTimeOf(held.length);
    EXPECT_TRUE(play) << "no play time worked out for a clip of " << held.length << " us";
    return std::chrono::duration<double>(std::max(play.value_or(14), 0.0) / 0.1 * 0.08 + 1);
}

TEST_F(PlokChannelOnTheBus, HeadlessPlayerctlSeesAndSteersTheChannel) {
    Start({"--headless", "--feed", "tag", "--tag", "sport"}, {}, {"DISPLAY", "WAYLAND_DISPLAY"});
    Await({"--list-all"}, [](const std::string& s) { return s == "plok_channel"; });
    AwaitPlaying();
    Peer peer(bus.Address());
    EXPECT_EQ(peer.Get(Peer::Root, "CanRaise"), "b false");
    EXPECT_EQ(peer.Get(Peer::Root, "Identity"), "s \"plok channel\"");

    // Paused, the clip stays for longer than its whole play time could last.
    Steer("pause", "Paused");
    const Item held = AwaitItem();  // paused in the noise, the next clip waits on the panel
    peer.Watch();
    ExpectTheItemHeldFor(peer, held, LongestCountdown(held));
    EXPECT_EQ(Run({"status"}), "Paused");
    EXPECT_EQ(AwaitItem().trackid, held.trackid) << "the countdown went on while paused";
    Steer("play", "Playing");

    // Next: another clip at once, and the bus's clients are told.
    const std::string before = AwaitItem().trackid;
    Run({"next"});
    const Item next = AwaitItem(before);
    ExpectTheClipOf(next);
    const std::string path = next.trackid.substr(1, next.trackid.size() - 2);
    EXPECT_TRUE(peer.AwaitChange("\"mpris:trackid\": o " + path))
        << "no PropertiesChanged for the next clip";

    Steer("stop", "Stopped");
    EXPECT_EQ(peer.Call(Peer::Root, "Quit"), "");
    const auto result = Ended();
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.err.find("MPRIS"), std::string::npos) << result.err;
    EXPECT_EQ(result.out.find("Exception"), std::string::npos) << result.out;
}

// Headless: Stop holds the clip, which the bus still shows as its item; Play and PlayPause go
// on with it, and Previous plays the clip before it again. (Pages of clips of five seconds,
// whose videos nobody serves: the countdown runs all the same.)
TEST_F(PlokChannelOnTheBus, HeadlessStopHoldsPlayResumesAndPreviousGoesBack) {
    PlokTest::RecordingServer pages;
    pages.SetDefaultAnswer(PlokTest::Answer(200, PlokTest::PageOfClips(1, 25, 3)));
    Start({"--headless", "--feed", "tag", "--tag", "sport"}, {}, {"DISPLAY", "WAYLAND_DISPLAY"},
          pages.HostPort());
    AwaitStatus("Playing");
    const Item first = AwaitItem();
    EXPECT_EQ(first.title, "clip 2");
    Peer peer(bus.Address());
    EXPECT_EQ(peer.Get(Peer::Player, "CanGoPrevious"), "b false");
    Run({"next"});
    const Item second = AwaitItem(first.trackid);
    EXPECT_EQ(second.title, "clip 3");

    peer.Watch();
    for (const char* resume : {"play", "play-pause"}) {
        SCOPED_TRACE(resume);
        Steer("stop", "Stopped");
        EXPECT_EQ(peer.Get(Peer::Player, "CanPlay"), "b true");
        ExpectTheItemHeldFor(peer, second, seconds(1));
        EXPECT_EQ(Run({"status"}), "Stopped");
        EXPECT_EQ(AwaitItem().trackid, second.trackid);
        Steer(resume, "Playing");
        EXPECT_EQ(AwaitItem().trackid, second.trackid);
    }

    EXPECT_EQ(peer.Get(Peer::Player, "CanGoPrevious"), "b true");
    Run({"previous"});
    EXPECT_EQ(AwaitItem(second.trackid).trackid, first.trackid);
    EXPECT_EQ(peer.Get(Peer::Player, "CanGoPrevious"), "b false");

    EXPECT_EQ(peer.Call(Peer::Root, "Quit"), "");
    const auto result = Ended();
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.out.find("Exception"), std::string::npos) << result.out;
}

// Once in a window: the same controls, with sound (Volume) and Raise.
TEST_F(PlokChannelOnTheBus, InAWindowUnderXvfbWithRaise) {
    DesktopTest::Xvfb xvfb;
    ASSERT_TRUE(xvfb.Running()) << xvfb.Problem();
    Start({"--feed", "tag", "--tag", "sport"}, {"DISPLAY=" + xvfb.Display(), "SDL_VIDEODRIVER=x11"},
          {"WAYLAND_DISPLAY"});
    const Item first = AwaitPlaying();
    Peer peer(bus.Address());
    EXPECT_EQ(peer.Get(Peer::Root, "CanRaise"), "b true");
    EXPECT_EQ(peer.Call(Peer::Root, "Raise"), "");

    Steer("play-pause", "Paused");
    Steer("play-pause", "Playing");
    Run({"volume", "0.4"});
    Await({"volume"}, [](const std::string& s) { return std::stod(s) == 0.4; });
    Run({"next"});
    ExpectTheClipOf(AwaitItem(first.trackid));
    Steer("stop", "Stopped");

    EXPECT_EQ(peer.Call(Peer::Root, "Quit"), "");
    const auto result = Ended();
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.err.find("MPRIS"), std::string::npos) << result.err;
}

// Without a session bus the channel says so once and plays as before.
TEST(PlokChannelWithoutABus, SaysSoOnceAndPlaysAsBefore) {
    if (!PlokTest::HaveSampleMedia()) GTEST_SKIP() << "no sample media: scripts/setup makes them";
    PlokSample::SampleService service(PlokTest::WithSampleMedia());
    service.Start();
    struct Case {
        std::vector<std::string> environment, unset;
        std::string line;
    };
    const Case cases[] = {
        {{"DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/bus"},
         {},
         "plok-channel: no MPRIS control: cannot connect to the session bus at "
         "unix:path=/nonexistent/bus (No such file or directory)"},
        {{},
         {"DBUS_SESSION_BUS_ADDRESS", "XDG_RUNTIME_DIR"},
         "plok-channel: no MPRIS control: no session bus (DBUS_SESSION_BUS_ADDRESS is not set)"},
    };
    for (const Case& c : cases) {
        PlokTest::ProcessOptions options;
        options.environment = c.environment;
        options.unsetEnvironment = c.unset;
        for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"})
            options.unsetEnvironment.push_back(name);
        options.timeout = seconds(90);
        const auto result =
            PlokTest::RunProcess({PLOK_CHANNEL, "--headless", "--host", service.HostPort(),
                                  "--feed", "tag", "--tag", "funny", "--seconds", "3"},
                                 options);
        ASSERT_EQ(result.exitCode, 0) << result.err;
        std::size_t told = 0;
        for (std::size_t at = 0; (at = result.err.find("MPRIS", at)) != std::string::npos; ++at) {
            ++told;
        }
        EXPECT_EQ(told, 1u) << result.err;
        EXPECT_NE(result.err.find(c.line + "\n"), std::string::npos) << result.err;
        EXPECT_NE(result.out.find("Video prepared in "), std::string::npos) << result.out;
        EXPECT_EQ(result.out.find("Exception"), std::string::npos) << result.out;
    }
}

}  // namespace
