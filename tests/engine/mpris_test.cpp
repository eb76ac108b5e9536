// The player on a session bus of the test's own, seen the way desktop clients see it: through
// `playerctl` and through plain sd-bus calls and signals.
#include <dirent.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <charconv>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "async/executor.h"
#include "engine/mpris/mpris_server.h"
#include "tests/support/mpris_clients.h"
#include "tests/support/process.h"
#include "tests/support/session_bus.h"

namespace {

using Engine::Mpris::PlaybackStatus;
using Engine::Mpris::Server;
using Engine::Mpris::State;
using Engine::Mpris::Track;
using std::chrono::seconds;

// Root and Player are D-Bus interface names, while Name is the bus name the server claims. Name is
// Root, a dot and the playerName set in FakeOwner::Options, so changing one of them means changing
// the other.
constexpr const char* Root = "org.mpris.MediaPlayer2";
constexpr const char* Player = "org.mpris.MediaPlayer2.Player";
constexpr const char* Name = "org.mpris.MediaPlayer2.plok_channel";
// Prefix of the published track paths: with the id "4711" a track becomes
// /org/plok/channel/track/4711. The expected strings below spell the result out, so they depend on
// this value.
constexpr const char* Tracks = "/org/plok/channel/track";

// Only bounds a hang; every wait ends as soon as its condition holds.
constexpr seconds Patience{30};

// Without a precision, to_chars writes the shortest text that reads back as the same double,
// whatever the locale: 0.5 gives "0.5". Negative zero would give "-0", so an expected "SetVolume
// 0" also tells the two zeros apart. 64 characters hold the shortest form of any double.
std::string Number(double value) {
    char buffer[64];
    auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value);
    // to_chars writes no terminating zero, so the string is built from the two ends of the text.
    return std::string(buffer, end);
}

using Peer = PlokTest::MprisPeer;

// The program that owns the server: a frame loop's executor that the test drains by hand, and
// commands that record what reached them, and on which thread.
class FakeOwner : public Engine::Mpris::ICommands {
public:
    void Play() override { Record("Play"); }
    void Pause() override { Record("Pause"); }
    void PlayPause() override { Record("PlayPause"); }
    void Next() override { Record("Next"); }
    void Previous() override { Record("Previous"); }
    void Stop() override { Record("Stop"); }
    void Quit() override { Record("Quit"); }
    void Raise() override { Record("Raise"); }
    void SetVolume(double volume) override { Record("SetVolume " + Number(volume)); }

    // The callbacks capture this, so the owner has to outlive a server built from these options.
    // Work handed to post waits in the loop until the test drains it, and onLost goes into the
    // same list as the commands, so RunUntilCalls counts it too.
    Engine::Mpris::Options Options(const std::string& address) {
        Engine::Mpris::Options options;
        options.playerName = "plok_channel";
        options.identity = "plok channel";
        options.desktopEntry = "plok-channel";
        options.trackPaths = Tracks;
        options.post = [this](std::function<void()> work) { loop.Post(std::move(work)); };
        options.busAddress = address;
        options.onLost = [this](const std::string& problem) { Record("Lost: " + problem); };
        return options;
    }

    // Runs the loop until `count` calls have reached the owner in all, or `limit` passed.
    const std::vector<std::string>& RunUntilCalls(std::size_t count,
                                                  std::chrono::milliseconds limit = Patience) {
        // Fixed once, so that wake-ups which bring no call can't stretch the limit. The count
        // covers everything in calls since it was last cleared; when enough are there already, the
        // loop is not drained at all.
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (calls.size() < count) {
            const auto left = deadline - std::chrono::steady_clock::now();
            if (left <= std::chrono::steady_clock::duration::zero()) break;
            // RunPending may run more than was asked for, and the surplus stays in the list, where
            // an ElementsAre on the result reports it. When the wait ends without work, the next
            // pass finds the deadline reached and leaves; the caller's matcher then shows which
            // calls are missing.
            if (loop.WaitForWork(left)) loop.RunPending();
        }
        return calls;
    }

    Async::ManualExecutor loop;
    std::vector<std::string> calls;

private:
    // The thread check is an EXPECT, so a call from a wrong thread fails the test but is still
    // recorded, and a waiting RunUntilCalls doesn't sit out its whole limit.
    void Record(std::string call) {
        EXPECT_EQ(std::this_thread::get_id(), _ownerThread) << call << " ran off the owner's loop";
        calls.push_back(std::move(call));
    }

    // Taken when the owner is constructed, so an owner must be made on the thread that later
    // drains its loop.
    std::thread::id _ownerThread = std::this_thread::get_id();
};

// The starting point that tests copy and then alter. Its 3.5 seconds appear on the bus as 3500000
// microseconds. canGoPrevious is set explicitly, while the other abilities keep the defaults of
// State.
State PlayingClip() {
    State state;
    state.status = PlaybackStatus::Playing;
    state.track.id = "4711";
    state.track.title = "Sunset over the harbour";
    state.track.artist = "Harbour channel";
    state.track.url = "https://plok.example/view/sunset";
    state.track.artUrl = "https://plok.example/pictures/sunset.jpg";
    state.track.lengthSeconds = 3.5;
    state.volume = 0.8;
    state.canGoPrevious = true;
    return state;
}

using PlokTest::PlayerctlResult;

class MprisTest : public ::testing::Test {
protected:
    // A fatal failure in SetUp makes gtest skip the test body, so no test goes on to build a
    // server without a bus.
    void SetUp() override { ASSERT_TRUE(bus.Running()) << bus.Problem(); }

    // Demands an empty error output from each run, which leaves the tests to compare only the
    // output and the exit code. The arguments must not be empty, since the first one names the run
    // in the failure message.
    PlayerctlResult Playerctl(std::vector<std::string> args) {
        PlayerctlResult result = PlokTest::Playerctl(bus, args);
        EXPECT_EQ(result.err, "") << "playerctl " << args[0];
        return result;
    }

    // A server made inside a test body is destroyed before these members, so the bus and the owner
    // are still there while it shuts down.
    PlokTest::SessionBus bus;
    FakeOwner owner;
};

// Counts the names that don't start with a dot, which leaves out "." and "..". For /proc/self/fd
// the count includes the descriptor opendir itself holds; every snapshot has that same extra one,
// so comparisons are unaffected. A folder that can't be opened counts as 0.
std::size_t Entries(const char* folder) {
    std::size_t n = 0;
    if (DIR* dir = opendir(folder)) {
        while (dirent* entry = readdir(dir)) n += entry->d_name[0] != '.';
        closedir(dir);
    }
    return n;
}

// Descriptors and threads of this process, to see that a server leaves none behind.
struct Resources {
    // The initialisers do the measuring: constructing a Resources takes a snapshot at that moment,
    // and comparing an earlier one with a new Resources{} shows what was left open in between.
    std::size_t descriptors = Entries("/proc/self/fd");
    std::size_t threads = Entries("/proc/self/task");
    friend bool operator==(const Resources&, const Resources&) = default;
};

// gtest finds this by argument-dependent lookup and uses it to print both counts when a comparison
// fails.
void PrintTo(const Resources& r, std::ostream* os) {
    *os << r.descriptors << " descriptors, " << r.threads << " threads";
}

TEST_F(MprisTest, PlayerctlListsThePlayerAndReadsItsStatusAndMetadata) {
    Server server(owner.Options(bus.Address()), owner, PlayingClip());
    EXPECT_EQ(server.BusName(), Name);

    PlayerctlResult listed = Playerctl({"--list-all"});
    EXPECT_EQ(listed.exitCode, 0);
    EXPECT_EQ(listed.out, "plok_channel");

    EXPECT_EQ(Playerctl({"--player=plok_channel", "status"}).out, "Playing");
    // The length is 3.5 s times 1,000,000, and the track id is the Tracks prefix, a slash and
    // "4711".
    PlayerctlResult metadata =
        Playerctl({"--player=plok_channel", "metadata", "--format",
                   "{{xesam:title}}|{{xesam:artist}}|{{xesam:url}}|{{mpris:artUrl}}|"
                   "{{mpris:length}}|{{mpris:trackid}}"});
    EXPECT_EQ(metadata.exitCode, 0);
    EXPECT_EQ(metadata.out,
              "Sunset over the harbour|Harbour channel|https://plok.example/view/sunset|"
              "https://plok.example/pictures/sunset.jpg|3500000|'/org/plok/channel/track/4711'");
}

TEST_F(MprisTest, TheStatusFollowsEachUpdate) {
    Server server(owner.Options(bus.Address()), owner);
    EXPECT_EQ(Playerctl({"--player=plok_channel", "status"}).out, "Stopped");
    // Paused comes twice, so it is reached once from Playing and once from Stopped.
    const std::pair<PlaybackStatus, std::string> cases[] = {
        {PlaybackStatus::Playing, "Playing"},
        {PlaybackStatus::Paused, "Paused"},
        {PlaybackStatus::Stopped, "Stopped"},
        {PlaybackStatus::Paused, "Paused"},
    };
    for (const auto& [status, text] : cases) {
        State state = PlayingClip();
        state.status = status;
        server.Update(state);
        // A request sent after the update sees it.
        EXPECT_EQ(Playerctl({"--player=plok_channel", "status"}).out, text);
    }
}

TEST_F(MprisTest, ThePropertiesAreWhatMprisClientsExpect) {
    Engine::Mpris::Options options = owner.Options(bus.Address());
    options.canRaise = true;
    State state = PlayingClip();
    // A playing clip's position moves on between the constructor and the query. Paused keeps it at
    // 2.5 s, so the exact "Position: x 2500000" below can be compared.
    state.status = PlaybackStatus::Paused;
    state.positionSeconds = 2.5;
    state.canGoNext = false;
    state.canGoPrevious = false;
    Server server(std::move(options), owner, state);
    Peer peer(bus.Address());

    // The whole listing is compared as one string, so a property that is added, dropped or given
    // another D-Bus type fails here as well as a wrong value. The letter after each colon is the
    // type: b is a boolean, s a string, as an array of strings, x a 64-bit integer and d a double.
    EXPECT_EQ(peer.GetAll(Root),
              "CanQuit: b true\n"
              "CanRaise: b true\n"
              "DesktopEntry: s \"plok-channel\"\n"
              "HasTrackList: b false\n"
              "Identity: s \"plok channel\"\n"
              "SupportedMimeTypes: as []\n"
              "SupportedUriSchemes: as []\n");
    EXPECT_EQ(peer.GetAll(Player),
              "CanControl: b true\n"
              "CanGoNext: b false\n"
              "CanGoPrevious: b false\n"
              "CanPause: b true\n"
              "CanPlay: b true\n"
              "CanSeek: b false\n"
              "MaximumRate: d 1\n"
              "Metadata: a{sv} {\"mpris:trackid\": o /org/plok/channel/track/4711, "
              "\"xesam:title\": s \"Sunset over the harbour\", "
              "\"xesam:artist\": as [\"Harbour channel\"], "
              "\"xesam:url\": s \"https://plok.example/view/sunset\", "
              "\"mpris:artUrl\": s \"https://plok.example/pictures/sunset.jpg\", "
              "\"mpris:length\": x 3500000}\n"
              "MinimumRate: d 1\n"
              "PlaybackStatus: s \"Paused\"\n"
              "Position: x 2500000\n"
              "Rate: d 1\n"
              "Volume: d 0.8\n");
}

TEST_F(MprisTest, MetadataLeavesOutWhatIsAbsentOrUnusable) {
    struct Case {
        const char* what;
        void (*change)(Track&);
        const char* metadata;
    };
    // The id decides whether there is a track at all: without it the map is empty, even with a
    // title and a length at hand. Any other field goes missing alone. D-Bus strings must be valid
    // UTF-8, so the title with the lone byte e9 is dropped while the id stays. An empty title is a
    // value and differs from an absent one.
    const Case cases[] = {
        {"no item", [](Track& t) { t = {}; }, "a{sv} {}"},
        {"no id: no item, whatever else is known", [](Track& t) { t.id.reset(); }, "a{sv} {}"},
        {"only an id", [](Track& t) { t = Track{.id = "7"}; },
         "a{sv} {\"mpris:trackid\": o /org/plok/channel/track/7}"},
        {"no channel title",
         [](Track& t) {
             t.artist.reset();
             t.url.reset();
             t.artUrl.reset();
         },
         "a{sv} {\"mpris:trackid\": o /org/plok/channel/track/4711, \"xesam:title\": s "
         "\"Sunset over the harbour\", \"mpris:length\": x 3500000}"},
        {"a title that is not UTF-8", [](Track& t) { t = {.id = "7", .title = "caf\xe9"}; },
         "a{sv} {\"mpris:trackid\": o /org/plok/channel/track/7}"},
        {"an empty title stays", [](Track& t) { t = {.id = "7", .title = ""}; },
         "a{sv} {\"mpris:trackid\": o /org/plok/channel/track/7, \"xesam:title\": s \"\"}"},
    };
    Server server(owner.Options(bus.Address()), owner);
    Peer peer(bus.Address());
    for (const Case& c : cases) {
        // Built anew in each pass, so that what one case removes is back for the next, while the
        // server itself goes from one case to the other and must drop the fields it showed before.
        State state = PlayingClip();
        c.change(state.track);
        server.Update(state);
        EXPECT_EQ(peer.Get(Player, "Metadata"), c.metadata) << c.what;
    }
}

TEST_F(MprisTest, TheLengthIsWholeMicrosecondsAndLeftOutUnlessPositive) {
    struct Case {
        std::optional<double> seconds;
        const char* length;  // nullptr: left out
    };
    // The boundaries of the conversion to microseconds: 0.0000004 s is 0.4 and rounds to 0, which
    // isn't positive; 1e300 s is 1e306, far above the int64 limit of about 9.2e18; 86400.25 s
    // gives 86400250000, which no longer fits 32 bits. NaN compares false with every number, so a
    // bare "not above zero" comparison written as <= 0 would let it through.
    const Case cases[] = {
        {3.5, "x 3500000"},
        {1e-6, "x 1"},
        {0.0000004, nullptr},  // rounds to 0
        {0, nullptr},
        {-1, nullptr},
        {std::nullopt, nullptr},
        {std::numeric_limits<double>::quiet_NaN(), nullptr},
        {std::numeric_limits<double>::infinity(), nullptr},
        {1e300, nullptr},  // beyond int64 microseconds
        {86400.25, "x 86400250000"},
    };
    Server server(owner.Options(bus.Address()), owner);
    Peer peer(bus.Address());
    for (const Case& c : cases) {
        State state;
        // Only the id and the length are set, so the expected map has one entry, or two when a
        // length is due.
        state.track = {.id = "1", .lengthSeconds = c.seconds};
        server.Update(state);
        std::string expected = "a{sv} {\"mpris:trackid\": o /org/plok/channel/track/1";
        if (c.length) expected += std::string(", \"mpris:length\": ") + c.length;
        EXPECT_EQ(peer.Get(Player, "Metadata"), expected + "}")
            << (c.seconds ? Number(*c.seconds) : "absent");
    }
}

TEST_F(MprisTest, PlayerctlCommandsReachTheOwnerOnlyThroughItsLoop) {
    struct Case {
        std::vector<std::string> args;
        const char* call;
    };
    const Case cases[] = {
        {{"play-pause"}, "PlayPause"},
        {{"pause"}, "Pause"},
        {{"play"}, "Play"},
        {{"next"}, "Next"},
        {{"previous"}, "Previous"},
        {{"stop"}, "Stop"},
        {{"volume", "0.5"}, "SetVolume 0.5"},
    };
    Server server(owner.Options(bus.Address()), owner, PlayingClip());
    for (const Case& c : cases) {
        std::vector<std::string> args = c.args;
        // playerctl takes its options before the command, so the player goes in front. The
        // insertion works on a copy because the cases are const.
        args.insert(args.begin(), "--player=plok_channel");
        // RunUntilCalls counts all recorded calls, so the list is emptied for the 1 below to mean
        // this case's own command.
        owner.calls.clear();
        EXPECT_EQ(Playerctl(args).exitCode, 0) << c.call;
        // playerctl has already finished with success here, yet nothing may have run: the test has
        // not drained the loop since. A command that ran directly on the server's own thread would
        // show up at this point.
        EXPECT_TRUE(owner.calls.empty()) << "ran before the loop did: " << c.call;
        EXPECT_THAT(owner.RunUntilCalls(1), ::testing::ElementsAre(c.call));
    }
}

// In these checks an empty string from Call means a reply without an error, and otherwise it holds
// the D-Bus error name. Commands that the state rules out are answered with success and have no
// effect, whereas OpenUri is refused with NotSupported.
TEST_F(MprisTest, MethodsThatCannotActNowDoNothing) {
    Server server(owner.Options(bus.Address()), owner, PlayingClip());
    Peer peer(bus.Address());
    State cannot = PlayingClip();
    // Withdrawn by an update rather than at construction, so the server has to judge each call by
    // its latest state. Raise needs no entry here, because canRaise belongs to the options and was
    // not switched on.
    cannot.canPlay = false;
    cannot.canPause = false;
    cannot.canGoNext = false;
    cannot.canGoPrevious = false;
    server.Update(cannot);

    // Each reply comes after the call was handled, so a command it posted would be queued
    // before the Stop that follows them.
    for (const char* member : {"Play", "Pause", "PlayPause", "Next", "Previous"}) {
        EXPECT_EQ(peer.Call(Player, member), "") << member;
    }
    EXPECT_EQ(peer.Call(Root, "Raise"), "") << "without CanRaise";
    EXPECT_EQ(peer.Call(Player, "Seek", "x", int64_t{1'000'000}), "");
    EXPECT_EQ(
        peer.Call(Player, "SetPosition", "ox", "/org/plok/channel/track/4711", int64_t{1'000'000}),
        "");
    EXPECT_EQ(peer.Call(Player, "OpenUri", "s", "https://plok.example/view/x"),
              "org.freedesktop.DBus.Error.NotSupported");
    // Stop still works with all four abilities withdrawn, which makes it usable as the marker that
    // ends the sequence.
    EXPECT_EQ(peer.Call(Player, "Stop"), "");
    EXPECT_THAT(owner.RunUntilCalls(1), ::testing::ElementsAre("Stop"));
    // RunUntilCalls returns as soon as one call is there. Draining once more and comparing again
    // catches a command that was queued behind the Stop.
    owner.loop.RunPending();
    EXPECT_THAT(owner.calls, ::testing::ElementsAre("Stop"));
}

TEST_F(MprisTest, RaiseQuitVolumeAndRateFromTheBus) {
    Engine::Mpris::Options options = owner.Options(bus.Address());
    options.canRaise = true;
    Server server(std::move(options), owner, PlayingClip());
    Peer peer(bus.Address());
    EXPECT_EQ(peer.Call(Root, "Raise"), "");
    EXPECT_EQ(peer.Call(Root, "Quit"), "");
    EXPECT_EQ(peer.Set("Volume", 1.5), "");
    EXPECT_EQ(peer.Set("Volume", -0.25), "");  // silence, as MPRIS has it
    EXPECT_EQ(peer.Set("Volume", std::numeric_limits<double>::quiet_NaN()),
              "org.freedesktop.DBus.Error.InvalidArgs");
    // Only the normal rate exists, and MPRIS has a rate of 0 mean Pause.
    EXPECT_EQ(peer.Set("Rate", 2), "");
    EXPECT_EQ(peer.Set("Rate", 0), "");
    // Seven requests give five calls, in the order they were sent: the NaN volume is refused and
    // the rate of 2 is accepted without effect. A volume above 1 passes unchanged, -0.25 is raised
    // to 0, and the rate of 0 arrives as Pause.
    EXPECT_THAT(owner.RunUntilCalls(5),
                ::testing::ElementsAre("Raise", "Quit", "SetVolume 1.5", "SetVolume 0", "Pause"));
}

TEST_F(MprisTest, VolumeShowsWhatTheOwnerHasAndMuteAsSilence) {
    struct Case {
        std::optional<double> volume;
        bool muted;
        const char* shown;
        const char* setting;  // the answer to setting it
    };
    // Muting shows 0 while the state keeps its 0.8. An absent volume also shows 0, but there
    // setting is refused, which is how a client can tell it from silence. Values above 1 are shown
    // as they are.
    const Case cases[] = {
        {0.8, false, "d 0.8", ""},
        {0.8, true, "d 0", ""},
        {std::nullopt, false, "d 0", "org.freedesktop.DBus.Error.NotSupported"},
        {1.25, false, "d 1.25", ""},
    };
    Server server(owner.Options(bus.Address()), owner);
    Peer peer(bus.Address());
    for (const Case& c : cases) {
        State state = PlayingClip();
        state.volume = c.volume;
        state.muted = c.muted;
        server.Update(state);
        EXPECT_EQ(peer.Get(Player, "Volume"), c.shown);
        EXPECT_EQ(peer.Set("Volume", 0.3), c.setting);
    }
    // Setting is passed on also while muted: the owner decides what it means.
    EXPECT_THAT(owner.RunUntilCalls(3),
                ::testing::ElementsAre("SetVolume 0.3", "SetVolume 0.3", "SetVolume 0.3"));
}

TEST_F(MprisTest, AnUpdateAnnouncesExactlyWhatChanged) {
    Server server(owner.Options(bus.Address()), owner, PlayingClip());
    Peer peer(bus.Address());
    // Has to come before the first update: a signal sent while nobody listens is not repeated, and
    // NextChange would wait for one that had already gone.
    peer.Watch();

    State paused = PlayingClip();
    paused.status = PlaybackStatus::Paused;
    server.Update(paused);
    // These are the three arguments of PropertiesChanged: the interface, the changed properties
    // with their new values, and the names of those invalidated without a value, here none.
    EXPECT_EQ(peer.NextChange(),
              "\"org.mpris.MediaPlayer2.Player\" {\"PlaybackStatus\": s \"Paused\"} []");

    // The same again, and a new position, change nothing that is announced; the next signal
    // is the one of the next real change.
    server.Update(paused);
    paused.positionSeconds = 1;
    server.Update(paused);
    State next = paused;
    next.status = PlaybackStatus::Playing;
    next.track = {.id = "12", .title = "Gulls", .lengthSeconds = 4};
    next.canPause = false;
    next.canGoPrevious = false;
    server.Update(next);
    // Just the difference from the last state is sent: status, track and two abilities. Volume is
    // still 0.8 and CanGoNext is untouched, so neither appears. Had one of the two silent updates
    // above sent a signal, NextChange would return that one instead.
    EXPECT_EQ(peer.NextChange(),
              "\"org.mpris.MediaPlayer2.Player\" {\"PlaybackStatus\": s \"Playing\", "
              "\"Metadata\": a{sv} {\"mpris:trackid\": o /org/plok/channel/track/12, "
              "\"xesam:title\": s \"Gulls\", \"mpris:length\": x 4000000}, "
              "\"CanPause\": b false, \"CanGoPrevious\": b false} []");

    State muted = next;
    muted.muted = true;
    server.Update(muted);
    // The volume in the state is still 0.8. What counts as a change is the value clients see, and
    // muting turns that from 0.8 into 0.
    EXPECT_EQ(peer.NextChange(), "\"org.mpris.MediaPlayer2.Player\" {\"Volume\": d 0} []");
}

TEST_F(MprisTest, PositionAdvancesWhilePlayingButNotBeyondTheLength) {
    State state = PlayingClip();
    state.positionSeconds = 1;
    Server server(owner.Options(bus.Address()), owner, state);
    Peer peer(bus.Address());
    const std::string position = peer.Get(Player, "Position");
    // Fatal, so that stoll below is given the number behind the type letter and not some other
    // answer.
    ASSERT_EQ(position.substr(0, 2), "x ");
    const long long micro = std::stoll(position.substr(2));
    // The clip is playing, so the time spent until the query is added to the 1 second and no exact
    // value can be expected. The upper bound is the length of 3.5 s, which holds however slow the
    // machine is.
    EXPECT_GE(micro, 1'000'000);
    EXPECT_LE(micro, 3'500'000);

    state.positionSeconds = 60;  // past the end of a looping clip
    server.Update(state);
    // Still playing, yet exact: 60 s lies beyond the end, so the position stays at the length.
    EXPECT_EQ(peer.Get(Player, "Position"), "x 3500000");
    state.status = PlaybackStatus::Paused;
    state.positionSeconds = 2;
    server.Update(state);
    // Paused, so no time is added and the 2 s come back unchanged.
    EXPECT_EQ(peer.Get(Player, "Position"), "x 2000000");
}

TEST_F(MprisTest, ASecondCopyTakesTheInstanceName) {
    Server first(owner.Options(bus.Address()), owner);
    FakeOwner secondOwner;
    Server second(secondOwner.Options(bus.Address()), secondOwner);
    // Both servers live in this process, so the process id in the second one's name is the test's
    // own.
    const std::string instance = std::string(Name) + ".instance" + std::to_string(getpid());
    EXPECT_EQ(second.BusName(), instance);

    PlayerctlResult listed = Playerctl({"--list-all"});
    std::vector<std::string> players;
    // Splits the output at line breaks. For "a\nb" the first part ends at 1, the next starts at 2
    // and finds no further break, so min ends it at the size of 3; start then becomes 4 and the
    // loop stops. An empty output would give one empty part.
    for (std::size_t start = 0; start <= listed.out.size();) {
        std::size_t end = std::min(listed.out.find('\n', start), listed.out.size());
        players.push_back(listed.out.substr(start, end - start));
        start = end + 1;
    }
    EXPECT_THAT(players, ::testing::UnorderedElementsAre(
                             "plok_channel", "plok_channel.instance" + std::to_string(getpid())));

    // A third in the same process would want the same instance name.
    FakeOwner thirdOwner;
    // The plain name and the one with the process id are both held by now, so the constructor has
    // no name left and throws, telling which one it failed on.
    try {
        Server third(thirdOwner.Options(bus.Address()), thirdOwner);
        ADD_FAILURE() << "a third copy got " << third.BusName();
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(e.what(), "no MPRIS control: the bus name " + instance + " is taken");
    }
}

TEST_F(MprisTest, DestroyingTheServerFreesTheNameThreadAndDescriptors) {
    Peer peer(bus.Address());
    // One server's life: served a command that is still queued when it ends.
    auto life = [&] {
        {
            Server server(owner.Options(bus.Address()), owner, PlayingClip());
            EXPECT_EQ(server.BusName(), Name);
            EXPECT_EQ(Playerctl({"--player=plok_channel", "next"}).exitCode, 0);
            // Waits until the command is queued without running it, so that the server really ends
            // with work outstanding. The ASSERT leaves only the lambda, not the whole test.
            ASSERT_TRUE(owner.loop.WaitForWork(Patience));
            server.Update(State{});
            EXPECT_TRUE(peer.HasOwner(Name));
        }
        // The name is free when the destructor returns, not once the bus notices a hang-up.
        EXPECT_FALSE(peer.HasOwner(Name));
        // The command that was still queued is dropped: the server that posted it is gone.
        owner.loop.RunPending();
        EXPECT_TRUE(owner.calls.empty());
    };
    // The first life may start what a process starts once (a sanitizer's helper thread).
    life();
    // Taken while the bus and the peer are open, as they are at the end too, so they cancel out.
    // Two lives follow, so a descriptor or thread left behind by each would show as a difference
    // of 2.
    const Resources before;
    life();
    life();
    EXPECT_EQ(Resources{}, before);
}

TEST(MprisNoBus, ConnectingNowhereFailsWithOneLineAndLeavesNothingRunning) {
    const std::string missing = "/nonexistent/plok-test/bus";
    struct Case {
        std::string address;
        std::string says;
    };
    // A socket path that doesn't exist, a TCP port that nothing is expected to listen on, and text
    // that is no address at all. Each text in says is only the start of the message, because the
    // reason that follows differs with the system.
    const Case cases[] = {
        {"unix:path=" + missing, "cannot connect to the session bus at unix:path=" + missing},
        {"tcp:host=127.0.0.1,port=1", "cannot connect to the session bus"},
        {"not an address", "cannot connect to the session bus"},
    };
    FakeOwner owner;
    const Resources before;
    for (const Case& c : cases) {
        try {
            // When the constructor throws there is no server whose destructor could clean up, so
            // it must release on its own whatever it had opened. The comparison after the loop
            // checks that for the three cases together.
            Server server(owner.Options(c.address), owner);
            ADD_FAILURE() << "connected to " << c.address;
        } catch (const std::runtime_error& e) {
            const std::string message = e.what();
            EXPECT_THAT(message, ::testing::StartsWith("no MPRIS control: " + c.says));
            // One line, so that the message can go into a log or a status line as it is.
            EXPECT_EQ(message.find('\n'), std::string::npos) << message;
        }
    }
    EXPECT_EQ(Resources{}, before);
}

TEST_F(MprisTest, TheOwnerNamesThePlayer) {
    Engine::Mpris::Options options = owner.Options(bus.Address());
    options.playerName = "other_player";
    options.identity = "Other player";
    options.desktopEntry = "org.example.Other";
    options.trackPaths = "/com/example/other/items";
    Server server(std::move(options), owner, PlayingClip());
    const std::string name = "org.mpris.MediaPlayer2.other_player";
    EXPECT_EQ(server.BusName(), name);
    Peer peer(bus.Address());
    EXPECT_FALSE(peer.HasOwner(Name));
    // The third argument names the bus name to ask. It is left out in the tests whose server has
    // the name in Name.
    EXPECT_EQ(peer.Get(Root, "Identity", name.c_str()), "s \"Other player\"");
    EXPECT_EQ(peer.Get(Root, "DesktopEntry", name.c_str()), "s \"org.example.Other\"");
    EXPECT_EQ(Playerctl({"--player=other_player", "metadata", "--format", "{{mpris:trackid}}"}).out,
              "'/com/example/other/items/4711'");
}

// A name that the bus would refuse is the owner's mistake: it is told before anything connects
// (the bus here does not exist, so a connection would fail in another way).
TEST(MprisNames, ANameUnfitForTheBusIsRefusedBeforeConnecting) {
    struct Case {
        const char* what;
        void (*spoil)(Engine::Mpris::Options&);
    };
    // Each case spoils one value of a set that is otherwise valid. Elements of a bus name can't
    // start with a digit, and a dot would make two of them. Object paths are stricter about
    // characters: they allow letters, digits and underscores, so a dash is refused there. The root
    // path is valid D-Bus but still refused as a place for tracks, as is anything at or below
    // /org/mpris.
    const Case cases[] = {
        {"no player name", [](Engine::Mpris::Options& o) { o.playerName = ""; }},
        {"two elements", [](Engine::Mpris::Options& o) { o.playerName = "two.parts"; }},
        {"a leading digit", [](Engine::Mpris::Options& o) { o.playerName = "9lives"; }},
        {"a blank", [](Engine::Mpris::Options& o) { o.playerName = "with space"; }},
        {"not ASCII", [](Engine::Mpris::Options& o) { o.playerName = "caf\xc3\xa9"; }},
        {"no identity", [](Engine::Mpris::Options& o) { o.identity = ""; }},
        {"no desktop entry", [](Engine::Mpris::Options& o) { o.desktopEntry = ""; }},
        {"no track paths", [](Engine::Mpris::Options& o) { o.trackPaths = ""; }},
        {"the root path", [](Engine::Mpris::Options& o) { o.trackPaths = "/"; }},
        {"a relative path", [](Engine::Mpris::Options& o) { o.trackPaths = "items"; }},
        {"a trailing slash", [](Engine::Mpris::Options& o) { o.trackPaths = "/items/"; }},
        {"a dash in a path", [](Engine::Mpris::Options& o) { o.trackPaths = "/my-items"; }},
        {"MPRIS's own", [](Engine::Mpris::Options& o) { o.trackPaths = "/org/mpris"; }},
        {"under MPRIS's own",
         [](Engine::Mpris::Options& o) { o.trackPaths = "/org/mpris/MediaPlayer2/items"; }},
    };
    FakeOwner owner;
    for (const Case& c : cases) {
        Engine::Mpris::Options options = owner.Options("unix:path=/nonexistent/plok-test/bus");
        c.spoil(options);
        // invalid_argument is not a runtime_error, the type thrown for a failed connection, so a
        // server that tried to connect first would fail this check.
        EXPECT_THROW(Server(std::move(options), owner), std::invalid_argument) << c.what;
    }
}

TEST(MprisNoBus, TheEnvironmentsSessionBusIsTheDefault) {
    // Alone in its process under ctest, and no thread runs yet: changing the environment is safe.
    const char* saved = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    // Copied because setenv may invalidate the pointer getenv returned. Later on, saved is only
    // tested for null.
    const std::string restore = saved ? saved : "";
    FakeOwner owner;
    Engine::Mpris::Options options = owner.Options("");
    setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/plok-test/bus", 1);
    try {
        // The options are copied, not moved, because the second server below is built from the
        // same ones. Only the environment changes in between, which shows that the address is
        // looked up when a server is constructed.
        Server server(options, owner);
        ADD_FAILURE() << "connected";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(),
                     "no MPRIS control: cannot connect to the session bus at "
                     "unix:path=/nonexistent/plok-test/bus (No such file or directory)");
    }
    PlokTest::SessionBus bus;
    ASSERT_TRUE(bus.Running()) << bus.Problem();
    setenv("DBUS_SESSION_BUS_ADDRESS", bus.Address().c_str(), 1);
    {
        Server server(options, owner);
        EXPECT_EQ(server.BusName(), Name);
    }
    // A variable that was unset is removed again instead of being left behind as an empty one,
    // which programs may treat differently.
    if (saved) {
        setenv("DBUS_SESSION_BUS_ADDRESS", restore.c_str(), 1);
    } else {
        unsetenv("DBUS_SESSION_BUS_ADDRESS");
    }
}

TEST_F(MprisTest, LosingTheBusIsToldOnceAndTheServerStaysSafe) {
    // Held by pointer so that the test can end the server itself and drain the loop afterwards,
    // with the owner still alive.
    auto server = std::make_unique<Server>(owner.Options(bus.Address()), owner, PlayingClip());
    bus.Stop();
    EXPECT_THAT(owner.RunUntilCalls(1),
                ::testing::ElementsAre(::testing::StartsWith(
                    "Lost: no MPRIS control: the session bus connection was lost (")));
    // With the connection gone, an update and the destruction must still return normally and must
    // not report the loss again. The final drain runs whatever they may have queued, and the count
    // of 1 includes the report already received.
    server->Update(State{});
    server.reset();
    owner.loop.RunPending();
    EXPECT_EQ(owner.calls.size(), 1u);
}

TEST(MprisTrackPath, AnyIdGivesAValidPathOfItsOwn) {
    // Chosen in groups that a careless encoding would merge. If "/" became _2F while "_" stayed as
    // it is, "a/b" and "a_2Fb" would collide. The two strings with a nul differ only in their last
    // byte, so cutting at the nul would make them equal; their length of 8 is given because a
    // plain literal would end there. The empty id needs a path element too, since a path can't end
    // in a slash.
    const std::string ids[] = {
        "4711",
        "",
        "_",
        "__",
        "a/b",
        "a_2Fb",
        "..",
        "with space",
        "caf\xc3\xa9",
        "caf\xe9",
        "-1",
        "0",
        "x",
        "X",
        std::string("nul\0byte", 8),
        std::string("nul\0bytf", 8),
        std::string(300, '%'),
    };
    std::set<std::string> paths;
    for (const std::string& id : ids) {
        const std::string path = Engine::Mpris::TrackPath(Tracks, id);
        EXPECT_GT(sd_bus_object_path_is_valid(path.c_str()), 0) << path;
        // rfind from position 0 can match only at the start, which makes this a test for the
        // prefix.
        EXPECT_EQ(path.rfind("/org/plok/channel/track/", 0), 0u) << path;
        paths.insert(path);
    }
    // A set keeps equal strings once, so a smaller size than the number of ids means a collision.
    EXPECT_EQ(paths.size(), std::size(ids)) << "two ids share a path";
    EXPECT_EQ(Engine::Mpris::TrackPath(Tracks, "4711"), "/org/plok/channel/track/4711");
}

TEST_F(MprisTest, AnIdWithOddCharactersGoesOutAsAValidTrackPath) {
    State state = PlayingClip();
    state.track.id = "clip/../ü 1";
    Server server(owner.Options(bus.Address()), owner, state);
    PlayerctlResult trackid =
        Playerctl({"--player=plok_channel", "metadata", "--format", "{{mpris:trackid}}"});
    // playerctl quotes an object path.
    EXPECT_EQ(trackid.out, "'/org/plok/channel/track/clip_2F_2E_2E_2F_C3_BC_201'");
    Peer peer(bus.Address());
    EXPECT_THAT(peer.Get(Player, "Metadata"),
                ::testing::StartsWith("a{sv} {\"mpris:trackid\": o "
                                      "/org/plok/channel/track/clip_2F_2E_2E_2F_C3_BC_201, "));
}

}  // namespace
