// The channel as a media player on a session bus of the test's own, on the sim platform against
// the sample service: what the bus is shown of the channel, and what the bus's commands do to
// it, frame by frame. The bus module itself is engine/mpris_test's; the program end to end is
// tests/desktop/channel_mpris_test's.

#include "app/channel_mpris.h"

#include <gtest/gtest.h>

#include <charconv>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "app/feed.h"
#include "app/main_scene.h"
#include "app/managers.h"
#include "app/player.h"
#include "engine/sim/simulation.h"
#include "service/sample_service.h"
#include "tests/app/app_fixture.h"
#include "tests/support/mpris_clients.h"
#include "tests/support/sample_media.h"
#include "tests/support/session_bus.h"

namespace {

using Mode = App::ChannelControl::Mode;
using Peer = PlokTest::MprisPeer;

// The most frames a wait may take, so a mode that never comes fails the test instead of hanging
// it.
constexpr int kFrames = 600;

// Without a format or precision, to_chars gives the shortest text that reads back as the same
// double: 5.0 becomes "5" and 0.35 stays "0.35". The expected lines can therefore be compared as
// plain text. The result has no terminating zero, so the string is built from the end pointer.
std::string Number(double value) {
    char buffer[64];
    auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, end);
}

// The state as one line: the status, the item's fields that are there, the position, the
// volume and what can be done.
std::string Render(const Engine::Mpris::State& s) {
    std::ostringstream out;
    // Indexed by the enum's number, so the order here must follow that of the status values.
    const char* status[] = {"Playing", "Paused", "Stopped"};
    out << status[static_cast<int>(s.status)];
    const auto& t = s.track;
    // An absent field prints nothing, while one that is present but empty would still print its
    // name and "=". The table can thus tell the two apart.
    auto field = [&](const char* name, const std::optional<std::string>& value) {
        if (value) out << " " << name << "=" << *value;
    };
    field("id", t.id);
    field("title", t.title);
    field("artist", t.artist);
    field("url", t.url);
    field("art", t.artUrl);
    if (t.lengthSeconds) out << " length=" << Number(*t.lengthSeconds);
    if (s.positionSeconds) out << " at=" << Number(*s.positionSeconds);
    if (s.volume) out << " volume=" << Number(*s.volume);
    if (s.muted) out << " muted";
    // "can:" is written even when nothing can be done, as in the advert row, whose line ends
    // there.
    out << " can:" << (s.canPlay ? " play" : "") << (s.canPause ? " pause" : "")
        << (s.canGoNext ? " next" : "") << (s.canGoPrevious ? " previous" : "");
    return out.str();
}

// A clip with all the fields the table reads filled in; rows that need a gap take one away. The
// duration is text, as the rows about odd durations need.
App::ChannelControl::Clip Clip() {
    App::ChannelControl::Clip clip;
    clip.id = 1077;
    clip.title = "Sky 5s: sport";
    clip.channelTitle = "Weekend Club";
    clip.pageLink = "http://127.0.0.1:8770/view/abc";
    clip.picture = "http://127.0.0.1:8770/media/images/sky-5.jpg";
    clip.duration = "5";
    return clip;
}

// Each row goes straight through MprisStateOf, with no scene, bus or frames, so a failure here
// lies in the translation alone.
TEST(ChannelMprisState, ShowsTheBusWhatTheChannelShows) {
    struct Case {
        const char* what;
        Mode mode;
        std::optional<App::ChannelControl::Clip> clip;
        bool sound;
        // Seconds the clip has played. With no value the line has no "at=", and neither has it
        // when there is no clip, as the noise row shows with its 3.
        std::optional<double> played;
        std::string expected;
        bool held = false;
        bool previous = false;
    };
    // Changes a fresh copy of the full clip, so one row's gaps never reach another.
    auto with = [](auto change) {
        App::ChannelControl::Clip clip = Clip();
        change(clip);
        return std::optional(clip);
    };
    // Starts with a space because it is joined directly to the status word.
    const std::string item =
        " id=1077 title=Sky 5s: sport artist=Weekend Club url=http://127.0.0.1:8770/view/abc "
        "art=http://127.0.0.1:8770/media/images/sky-5.jpg length=5";
    // The position wraps at the clip's length: 7 seconds into a clip of 5 is shown as 2. With no
    // length there is nothing to wrap at, and 7 stays 7. The sound flag decides whether a volume
    // is shown at all.
    const Case cases[] = {
        // Play starts the feed played last.
        {"start-up", Mode::Menus, std::nullopt, true, std::nullopt, "Stopped volume=1 can: play"},
        {"a clip on screen", Mode::Playing, Clip(), true, 2.5,
         "Playing" + item + " at=2.5 volume=1 can: play pause next"},
        {"the noise between clips", Mode::Noise, std::nullopt, true, 3,
         "Playing volume=1 can: play pause next"},
        {"the pause panel", Mode::Paused, Clip(), true, 1,
         "Paused" + item +
             " at=1 volume=1 can: "
             "play pause next"},
        {"the menus over a clip Stop held", Mode::Menus, Clip(), true, 1,
         "Stopped" + item + " at=1 volume=1 can: play next previous", true, true},
        {"a clip with one before it", Mode::Playing, Clip(), true, 1,
         "Playing" + item + " at=1 volume=1 can: play pause next previous", false, true},
        {"an advert over a clip", Mode::Advert, Clip(), true, 1,
         "Paused" + item + " at=1 volume=1 can:"},
        {"headless", Mode::Playing, Clip(), false, 0,
         "Playing" + item + " at=0 can: play pause next"},
        {"a short clip's second run", Mode::Playing, Clip(), false, 7,
         "Playing" + item + " at=2 can: play pause next"},
        {"no channel, picture, title or duration", Mode::Playing, with([](auto& c) {
             c.channelTitle.reset();
             c.picture.reset();
             // The title is emptied rather than reset, and the expected line has no "title=": an
             // empty title must reach the bus as an absent one.
             c.title.clear();
             c.duration.reset();
         }),
         false, 7, "Playing id=1077 url=http://127.0.0.1:8770/view/abc at=7 can: play pause next"},
        {"a duration that is no number", Mode::Playing, with([](auto& c) { c.duration = "long"; }),
         false, std::nullopt,
         "Playing id=1077 title=Sky 5s: sport artist=Weekend Club "
         "url=http://127.0.0.1:8770/view/abc "
         "art=http://127.0.0.1:8770/media/images/sky-5.jpg can: play pause next"},
        {"a duration as the service writes it", Mode::Playing,
         with([](auto& c) { c.duration = " 2.5"; }), false, std::nullopt,
         "Playing id=1077 title=Sky 5s: sport artist=Weekend Club "
         "url=http://127.0.0.1:8770/view/abc "
         "art=http://127.0.0.1:8770/media/images/sky-5.jpg length=2.5 can: play pause next"},
    };
    for (const Case& c : cases) {
        App::ChannelControl::State state;
        state.mode = c.mode;
        state.clip = c.clip;
        state.held = c.held;
        state.canGoPrevious = c.previous;
        EXPECT_EQ(Render(App::MprisStateOf(state, c.sound, c.played)), c.expected) << c.what;
    }

    // The channel counts volume from 0 to 100 and the bus from 0 to 1, so 35 becomes 0.35. The
    // translated state keeps the level and the mute apart. The mode is left at its default, which
    // shows as Stopped.
    App::ChannelControl::State loud;
    loud.volume = 35;
    loud.muted = true;
    EXPECT_EQ(Render(App::MprisStateOf(loud, true)), "Stopped volume=0.35 muted can: play");
}

// The main scene on the sim platform with the channel on the test's bus.
class ChannelOnTheBus : public testing::Test {
protected:
    // A fatal failure here makes the framework skip the test body, so no test goes on without a
    // bus.
    void SetUp() override { ASSERT_TRUE(bus.Running()) << bus.Problem(); }

    // Sets control and mpris, which the tests use from then on. The bus must already be running,
    // since its address goes into the options.
    void Build(const std::string& host) {
        control = &AppTest::BuildChannel(sim, host);
        sim.Step();
        App::ChannelMprisOptions options;
        options.sound = true;
        options.raise = [this] { ++raised; };
        options.busAddress = bus.Address();
        options.onLost = [this](const std::string& problem) { lost.push_back(problem); };
        mpris = std::make_unique<App::ChannelMpris>(*control, std::move(options));
    }
    void StartTagFeed(const std::string& tag) { AppTest::StartTagFeed(sim, tag); }
    // Runs frames until the snapshot shows the mode; false if kFrames pass first.
    bool RunUntilMode(Mode mode) {
        return sim.RunUntil([&] { return control->Snapshot().mode == mode; }, kFrames);
    }
    // playerctl's answer, which must come without complaint.
    std::string Playerctl(std::vector<std::string> args) {
        // Put in front, so the command itself is args[1], which the failure message names. Callers
        // must pass at least one argument.
        args.insert(args.begin(), "--player=plok_channel");
        PlokTest::PlayerctlResult result = PlokTest::Playerctl(bus, args);
        EXPECT_EQ(result.exitCode, 0) << args[1] << ": " << result.err;
        return result.out;
    }
    App::PloksManager& Ploks() { return *App::Managers::S->ploksManager; }
    App::PlayerManager& Player() { return *App::Managers::S->playerManager; }
    // The object path the bus should show for the current clip, worked out from the clip's Id
    // apart from what the bus reports. It reads through plokNow, so call it only while there is a
    // clip.
    std::string TrackPath() {
        return Engine::Mpris::TrackPath("/org/plok/channel/track",
                                        std::to_string(Ploks().plokNow->Id));
    }

    // Members are destroyed in reverse order, so the bus, declared first, outlives everything that
    // talks to it.
    PlokTest::SessionBus bus;
    PlokSample::SampleService service{PlokTest::WithSampleMedia()};
    Engine::Sim::Simulation sim;
    App::ChannelControl* control = nullptr;
    int raised = 0;
    // Written by the onLost callback, so it must be declared before mpris to outlive it.
    std::vector<std::string> lost;
    std::unique_ptr<App::ChannelMpris> mpris;  // last: it goes before the engine's parts
};

// One long run in which each part starts from the mode, clip and volume the part before left;
// moving a block changes what the later ones test.
TEST_F(ChannelOnTheBus, PlayerctlSteersTheChannelThroughTheFrameLoop) {
    service.Start();
    Build(service.HostPort());
    EXPECT_EQ(Playerctl({"status"}), "Stopped");
    StartTagFeed("sport");
    ASSERT_TRUE(RunUntilMode(Mode::Playing));
    EXPECT_EQ(Playerctl({"status"}), "Playing");
    EXPECT_EQ(Playerctl({"metadata", "--format", "{{mpris:trackid}}|{{xesam:title}}"}),
              "'" + TrackPath() + "'|" + Ploks().plokNow->Title.value_or(""));

    // A command waits for the next frame, and the bus then sees what it did.
    Playerctl({"pause"});
    // playerctl has already returned, yet the mode is unchanged: the command is carried out inside
    // Step.
    EXPECT_EQ(control->Snapshot().mode, Mode::Playing) << "ran off the frame loop";
    sim.Step();
    EXPECT_EQ(control->Snapshot().mode, Mode::Paused);
    EXPECT_TRUE(sim.IsShown("PausePanel"));
    EXPECT_EQ(Playerctl({"status"}), "Paused");

    // Paused, the clip's play time and its position hold.
    Peer peer(bus.Address());
    // Both are compared for exact equality later, since a paused countdown must not be touched at
    // all.
    const float left = Player().durration;
    const auto clip = Ploks().plokNow;
    const std::string position = peer.Get(Peer::Player, "Position");
    // A position still at zero would make the later comparison prove nothing.
    EXPECT_NE(position, "x 0") << "the clip played for a while";
    sim.RunFrames(250);
    EXPECT_EQ(Player().durration, left);
    EXPECT_EQ(Ploks().plokNow, clip);
    EXPECT_EQ(peer.Get(Peer::Player, "Position"), position);
    Playerctl({"pause"});  // only while playing
    sim.Step();
    EXPECT_EQ(control->Snapshot().mode, Mode::Paused);

    Playerctl({"play"});
    sim.Step();
    EXPECT_EQ(control->Snapshot().mode, Mode::Playing);
    sim.RunFrames(10);
    EXPECT_LT(Player().durration, left) << "the countdown did not go on";
    Playerctl({"play"});  // only while paused
    sim.Step();
    EXPECT_EQ(control->Snapshot().mode, Mode::Playing);
    Playerctl({"play-pause"});
    sim.Step();
    EXPECT_EQ(control->Snapshot().mode, Mode::Paused);
    Playerctl({"play-pause"});
    sim.Step();
    EXPECT_EQ(control->Snapshot().mode, Mode::Playing);

    // Next: one loop step now; the bus is told of the noise and then of the next clip.
    peer.Watch();
    const std::string before = TrackPath();
    const int step = Ploks().plokNum;
    Playerctl({"next"});
    sim.Step();
    // The step counts in the same frame as the command, while the next clip arrives only after the
    // noise.
    EXPECT_EQ(Ploks().plokNum, step + 1);
    EXPECT_EQ(control->Snapshot().mode, Mode::Noise);
    EXPECT_TRUE(peer.AwaitChange("\"Metadata\": a{sv} {}")) << "no PropertiesChanged for the noise";
    ASSERT_TRUE(RunUntilMode(Mode::Playing));
    EXPECT_NE(TrackPath(), before);
    EXPECT_TRUE(peer.AwaitChange("\"mpris:trackid\": o " + TrackPath()))
        << "no PropertiesChanged for the next clip";

    // Volume: a level above silence also ends the mute, which a remote cannot see or undo.
    EXPECT_EQ(peer.Set("Volume", 0.5), "");
    sim.Step();
    EXPECT_EQ(control->Snapshot().volume, 50);
    control->SetMuted(true);
    // Read with no frame in between. The bus shows a mute as volume 0, although the channel keeps
    // its level of 50.
    EXPECT_EQ(peer.Get(Peer::Player, "Volume"), "d 0");
    EXPECT_EQ(peer.Set("Volume", 0.3), "");
    sim.Step();
    EXPECT_EQ(control->Snapshot().volume, 30);
    EXPECT_FALSE(control->Snapshot().muted);

    // Stop holds the clip behind the main menu; Play, PlayPause and Next go on from there.
    const auto held = Ploks().plokNow;
    const float heldLeft = Player().durration;
    Playerctl({"stop"});
    sim.Step();
    EXPECT_EQ(control->Snapshot().mode, Mode::Menus);
    EXPECT_TRUE(sim.IsShown("CategoryButtons"));
    EXPECT_EQ(Playerctl({"status"}), "Stopped");
    EXPECT_EQ(peer.Get(Peer::Player, "CanPlay"), "b true");
    EXPECT_EQ(peer.Get(Peer::Player, "CanGoNext"), "b true");
    sim.RunFrames(100);
    EXPECT_EQ(Player().durration, heldLeft);
    // Each round ends with a stop, so the second round, and the Next after the loop, start again
    // from the held clip behind the menu.
    for (const char* resume : {"play", "play-pause"}) {
        Playerctl({resume});
        sim.Step();
        EXPECT_EQ(control->Snapshot().mode, Mode::Playing) << resume;
        EXPECT_EQ(Ploks().plokNow, held) << resume;
        Playerctl({"stop"});
        sim.Step();
    }
    const int heldAt = Ploks().plokNum;
    Playerctl({"next"});
    sim.Step();
    EXPECT_EQ(Ploks().plokNum, heldAt + 1);
    ASSERT_TRUE(RunUntilMode(Mode::Playing));
    EXPECT_NE(Ploks().plokNow, held);

    // Previous: the clip before, again; then there is none before it that the bus can go to
    // unless the history goes further back.
    EXPECT_EQ(peer.Get(Peer::Player, "CanGoPrevious"), "b true");
    const std::string now = TrackPath();
    Playerctl({"previous"});
    sim.Step();
    ASSERT_TRUE(RunUntilMode(Mode::Playing));
    EXPECT_NE(TrackPath(), now);
    EXPECT_EQ(Ploks().plokNow, held);

    EXPECT_EQ(peer.Call(Peer::Root, "Raise"), "");
    sim.Step();
    EXPECT_EQ(raised, 1);
    // Quit waits for the frame like the other commands, hence the check on both sides of the step.
    EXPECT_EQ(peer.Call(Peer::Root, "Quit"), "");
    EXPECT_FALSE(sim.engine.QuitRequested());
    sim.Step();
    EXPECT_TRUE(sim.engine.QuitRequested());
    EXPECT_TRUE(lost.empty());

    // Gone from the bus with the object, and the control tells it nothing more.
    const std::size_t listeners = control->onChange.ListenerCount();
    mpris.reset();
    EXPECT_FALSE(peer.HasOwner(Peer::Name));
    EXPECT_EQ(control->onChange.ListenerCount(), listeners - 1);
    // Changes the channel once the object is gone; a listener left behind would be called on a
    // destroyed object.
    control->PlayPause();
    sim.Step();
}

// Space tries the service at once while the channel waits to try it again; so does PlayPause.
TEST_F(ChannelOnTheBus, PlayPauseTriesAtOnceWhileTheChannelWaitsForTheService) {
    Build("127.0.0.1:9");
    StartTagFeed("sport");
    ASSERT_TRUE(sim.RunUntil([&] { return control->Snapshot().retryPending; }, kFrames));
    const std::string waiting = control->Snapshot().status;
    EXPECT_EQ(waiting,
              "Can't reach the service at 127.0.0.1:9 (connection refused). Trying again in 1 s.");
    EXPECT_EQ(Playerctl({"status"}), "Playing");  // the noise between clips
    Playerctl({"play-pause"});
    sim.Step();
    // While a retry is pending, PlayPause must not pause, though the bus shows Playing.
    EXPECT_NE(control->Snapshot().mode, Mode::Paused);
    // The wait named in the status grows from 1 s to 2 s after another failed try. The small frame
    // limit tells a try made at once from the one that was due anyway.
    ASSERT_TRUE(sim.RunUntil(
        [&] {
            return control->Snapshot().status.find("Trying again in 2 s.") != std::string::npos;
        },
        5));
}

// Stands outside the fixture, as it needs no bus. Start reports the failure as one line in the
// stream and returns null, and the channel must then play as usual.
TEST(ChannelMprisNoBus, SaysSoOnceAndTheChannelPlaysOn) {
    PlokSample::SampleService service(PlokTest::WithSampleMedia());
    service.Start();
    Engine::Sim::Simulation sim;
    auto& control = AppTest::BuildChannel(sim, service.HostPort());
    sim.Step();
    App::ChannelMprisOptions nowhere;
    nowhere.busAddress = "unix:path=/nonexistent/bus";
    std::ostringstream problems;
    // Taken before Start, to show that a failed start leaves the control as it was.
    const std::size_t listeners = control.onChange.ListenerCount();
    EXPECT_EQ(App::ChannelMpris::Start(control, nowhere, problems, "plok-channel"), nullptr);
    EXPECT_EQ(problems.str(),
              "plok-channel: no MPRIS control: cannot connect to the session bus at "
              "unix:path=/nonexistent/bus (No such file or directory)\n");
    EXPECT_EQ(control.onChange.ListenerCount(), listeners) << "a listener was left behind";
    ASSERT_TRUE(sim.Click("TagButton"));
    ASSERT_TRUE(sim.Click("PlayButton"));
    EXPECT_TRUE(sim.RunUntil([&] { return control.Snapshot().mode == Mode::Playing; }, kFrames));
}

}  // namespace
