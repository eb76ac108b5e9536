/*
 * Runs the plok-channel program as a child process and judges it from outside, by its exit code,
 * its two output streams, the files it leaves and the requests a sample service in the test has
 * recorded. Tests that can wait for the run to end go through Channel, which returns the whole
 * output at once; those that must act while the program runs hold a ChildProcess instead. Where a
 * test has a service of its own, its HostPort is handed to the program with --host, and the
 * recorded requests are read afterwards or polled meanwhile. Tests that expect clips to play skip
 * themselves when the sample media has not been made.
 */
#include <gtest/gtest.h>
#include <httplib.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include "service/sample_service.h"
#include "tests/desktop/desktop_support.h"
#include "tests/support/loopback.h"
#include "tests/support/process.h"
#include "tests/support/sample_media.h"

namespace {

// Its first page starts with a clip of under a second, which plays for no time at all, so that
// the next clip follows at once: two clips within a few seconds.
constexpr const char* QuickTag = "funny";

// Order counts: tests compare this list with the first lines of the log, element by element. They
// take those lines with a literal 5, so a line added here needs that number changed in each of
// them.
const std::vector<std::string> StartupLines = {
    "Ui Manager Started",      "Ploks manager started",  "Player manager started",
    "Service manager started", "System manager started",
};

// Splits captured output at newlines, which are dropped. Blank lines stay as empty strings, a last
// line without a newline still counts, and empty text gives an empty list.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Counts the lines that begin with the prefix. Searching backwards from position 0 can match at
// the very start alone, so the same words further along a line do not count.
std::size_t CountPrefixed(const std::vector<std::string>& lines, const std::string& prefix) {
    return std::count_if(lines.begin(), lines.end(),
                         [&](const std::string& l) { return l.rfind(prefix, 0) == 0; });
}

// Runs the program to its end and returns its exit code and both streams. By default both display
// variables are taken away, so a run is headless even on a desktop machine. A test that passes
// DISPLAY in the environment must also pass its own unset list without DISPLAY in it, as the Xvfb
// tests do.
PlokTest::ProcessResult Channel(std::vector<std::string> args,
                                std::vector<std::string> environment = {},
                                std::vector<std::string> unset = {"DISPLAY", "WAYLAND_DISPLAY"},
                                std::function<void(const std::string&)> onErrorLine = {}) {
    // The program's path goes first, so callers list just the arguments.
    args.insert(args.begin(), PLOK_CHANNEL);
    PlokTest::ProcessOptions options;
    // The caller's variables are moved in before anything is appended: assigning them later would
    // throw away the entries added below.
    options.environment = std::move(environment);
    // Not the machine's own session bus: these runs are nobody's media player.
    options.environment.push_back("DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/bus");
    // Nor do they keep their feed where the user's runs do, unless the test says where.
    const DesktopTest::TempDir state;
    // Looks for the variable by its name and equals sign, so a test that reads the kept feed
    // afterwards can name a folder that it owns itself.
    if (std::none_of(options.environment.begin(), options.environment.end(),
                     [](const std::string& v) { return v.rfind("XDG_STATE_HOME=", 0) == 0; })) {
        // The temporary folder is a local of the whole function, not of this block, so it outlives
        // the run that writes into it.
        options.environment.push_back("XDG_STATE_HOME=" + state.Path().string());
    }
    options.unsetEnvironment = std::move(unset);
    // A limit for a run that hangs. It has to stay well above the longest --seconds passed through
    // here, which is 12.
    options.timeout = std::chrono::seconds(90);
    options.onErrorLine = std::move(onErrorLine);
    return PlokTest::RunProcess(args, options);
}

// A refused command line must give exit code 2, the reason and the usage text on standard error.
// Help that was asked for is no mistake: exit code 0, and the usage text at the very start of
// standard output.
TEST(PlokChannel, RefusesAMistakenCommandLine) {
    // The message is what must follow "plok-channel: " in the error output. It may be just the
    // beginning of the real message, as with "--seconds needs".
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    // The numbers sit at the edges: 0 is too small for --seconds, while --ads-interval takes 0 and
    // refuses -1. 1e12 is a readable number above the stated maximum, and 1e999 is too large for a
    // double. The --name=value form is covered as well, both with a bad value and on a flag that
    // takes none.
    const Case cases[] = {
        {{"--bogus"}, "unknown argument --bogus"},
        {{"--feed", "hot"}, "--feed takes tag, random, fresh or ploksoftheday"},
        {{"--feed"}, "--feed needs a value"},
        {{"--screen", "other"}, "--screen takes main or diagnostic"},
        {{"--feed", "fresh", "--tag", "cats"}, "--tag belongs to the tag feed"},
        {{"--seconds", "0"}, "--seconds needs a number of seconds above 0"},
        {{"--seconds", "soon"}, "--seconds needs"},
        {{"--ads-interval", "-1"}, "--ads-interval needs a number of seconds from 0"},
        {{"--seconds", "1e12"}, "--seconds needs a number of seconds above 0 (at most 31536000)"},
        {{"--ads-interval=1e999"}, "--ads-interval needs"},
        {{"--headless=yes"}, "--headless takes no value"},
        {{"--host", ""}, "--host needs HOST[:PORT]"},
        {{"--screen", "diagnostic", "--feed", "tag"}, "--feed belongs to the main screen"},
    };
    for (const Case& c : cases) {
        const auto result = Channel(c.args);
        EXPECT_EQ(result.exitCode, 2) << c.args[0];
        EXPECT_NE(result.err.find("plok-channel: " + c.message), std::string::npos) << result.err;
        EXPECT_NE(result.err.find("usage: plok-channel"), std::string::npos);
    }
    const auto help = Channel({"--help"});
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_EQ(help.out.rfind("usage: plok-channel", 0), 0u);
}

// The headless player against a service of the test's own: the start-up lines, then clip after
// clip, with the pages and the media asked of the service.
TEST(PlokChannel, HeadlessPlaysSeveralClipsOfTheTagFeed) {
    if (!PlokTest::HaveSampleMedia())
        GTEST_SKIP() << "no sample media: scripts/setup (or scripts/gen_media media) makes them";
    PlokSample::SampleService service(PlokTest::WithSampleMedia());
    service.Start();

    const auto result = Channel({"--headless", "--host", service.HostPort(), "--feed", "tag",
                                 "--tag", QuickTag, "--seconds", "6"});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    const auto lines = Lines(result.out);
    // Stops the test here when the log is too short, since the next line reads five elements
    // without a check of its own.
    ASSERT_GE(lines.size(), StartupLines.size()) << result.out;
    EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 5), StartupLines);
    EXPECT_GE(CountPrefixed(lines, "Video prepared in "), 2u) << result.out;
    EXPECT_EQ(CountPrefixed(lines, "Exception"), 0u) << result.out;

    std::size_t pages = 0;
    // A set, because a player may ask for one file several times: two different clips are wanted,
    // not two requests.
    std::set<std::string> videos;
    for (const auto& request : service.Requests()) {
        // The question mark ends the tag, so a longer tag that merely begins with the same letters
        // is not counted.
        if (request.target.rfind(std::string("/api/v2/timeline/tag/") + QuickTag + "?", 0) == 0)
            ++pages;
        // Any 2xx status will do, since media asked for in ranges is answered with 206 and not
        // 200.
        if (request.target.rfind("/media/video/", 0) == 0 && request.status / 100 == 2)
            videos.insert(request.target);
    }
    EXPECT_GE(pages, 2u) << "one page per loop step";
    EXPECT_GE(videos.size(), 2u) << "the player fetched the clips' media";
}

// The feed played is kept for the next run in the user's state folder, whole.
TEST(PlokChannel, KeepsTheFeedItPlayedInTheStateFolder) {
    PlokSample::SampleService service(PlokTest::WithSampleMedia());
    service.Start();
    DesktopTest::TempDir dir;
    const auto result = Channel({"--headless", "--host", service.HostPort(), "--feed", "tag",
                                 "--tag", "Funny", "--random", "--seconds", "2"},
                                {"XDG_STATE_HOME=" + dir.Path().string()});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    std::ifstream kept(dir.Path() / "plok" / "plok-channel-feed");
    std::stringstream text;
    text << kept.rdbuf();
    // The whole file is compared, so a change of its format shows up here. The tag was given as
    // "Funny" and is kept as "funny", and --random is kept as random=1.
    EXPECT_EQ(text.str(), "# plok-channel: the feed played last\nfeed=tag\ntag=funny\nrandom=1\n");
    // Counting the folder's entries shows that nothing else, such as a half-written copy, is left
    // beside the kept feed.
    std::size_t files = 0;
    for ([[maybe_unused]] const auto& f : std::filesystem::directory_iterator(dir.Path() / "plok"))
        ++files;
    EXPECT_EQ(files, 1u);
}

// With no --host the program must say on standard error which service it plays from. The port
// differs from run to run, so the expected text stops at the colon.
TEST(PlokChannel, WithoutAHostItPlaysFromTheSampleServiceInside) {
    if (!PlokTest::HaveSampleMedia())
        GTEST_SKIP() << "no sample media: scripts/setup (or scripts/gen_media media) makes them";
    const auto result =
        Channel({"--headless", "--feed", "tag", "--tag", QuickTag, "--seconds", "3"});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_NE(result.err.find("plok-channel: playing from the sample service on 127.0.0.1:"),
              std::string::npos)
        << result.err;
    EXPECT_GE(CountPrefixed(Lines(result.out), "Video prepared in "), 1u) << result.out;
}

// The service inside answers the player and nothing more: no test control is there for another
// program on the machine to inject faults with or to read the player's requests.
TEST(PlokChannel, TheSampleServiceInsideHasNoControlRoutes) {
    // The requests have to be made while the program runs, so this test starts the child itself.
    // Channel would not return until the program had quit.
    PlokTest::ProcessOptions options;
    options.output = PlokTest::ProcessOptions::Output::Capture;
    options.environment.push_back("DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/bus");
    options.unsetEnvironment = {"DISPLAY", "WAYLAND_DISPLAY"};
    // The 60 seconds are an upper limit, as Stop ends the program once the answers are in.
    PlokTest::ChildProcess channel(
        {PLOK_CHANNEL, "--headless", "--feed", "tag", "--tag", QuickTag, "--seconds", "60"},
        options);
    const std::regex playing(R"(playing from the sample service on 127\.0\.0\.1:(\d+))");
    std::string port;
    // Reads standard error until the line with the port turns up; other lines before it are passed
    // over. An empty line is taken as the end of the output and fails the test, so the loop cannot
    // spin on a program that has quit.
    while (port.empty()) {
        const std::string line = channel.ReadErrorLine();
        ASSERT_FALSE(line.empty()) << "no address on standard error";
        if (std::smatch m; std::regex_search(line, m, playing)) port = m[1];
    }
    httplib::Client client("127.0.0.1", std::stoi(port));
    auto fault = client.Post("/_control/faults", R"({"kind":"drop_connection","count":100})",
                             "application/json");
    // The result is empty when no answer came at all, so this must hold before the status is read.
    // A refused connection would not show that the route is missing; a 404 does.
    ASSERT_TRUE(fault);
    EXPECT_EQ(fault->status, 404);
    auto log = client.Get("/_control/requests");
    ASSERT_TRUE(log);
    EXPECT_EQ(log->status, 404);
    // An ordinary page from the same port must succeed, which shows that the 404s above came from
    // a service that is up and answering.
    auto page = client.Get("/api/v2/ploks/1001");
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 200);
    EXPECT_EQ(channel.Stop(), 0);
}

// No --headless here: Channel has taken both display variables away, and the program must choose
// by itself. The start-up lines on standard output are the sign of it, since in a window they go
// to standard error.
TEST(PlokChannel, WithoutADisplayItRunsHeadless) {
    const auto result = Channel({"--host", "127.0.0.1:1", "--seconds", "1"});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    const auto lines = Lines(result.out);
    ASSERT_GE(lines.size(), 5u) << "the log goes to standard output: " << result.out;
    EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 5), StartupLines);
}

TEST(PlokChannel, TheDiagnosticScreenPlaysTheTagFeedOnItsOwn) {
    if (!PlokTest::HaveSampleMedia())
        GTEST_SKIP() << "no sample media: scripts/setup (or scripts/gen_media media) makes them";
    PlokSample::SampleService service(PlokTest::WithSampleMedia());
    service.Start();
    const auto result = Channel({"--headless", "--host", service.HostPort(), "--screen",
                                 "diagnostic", "--tag", "Cats", "--seconds", "4"});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    const auto lines = Lines(result.out);
    // std::count compares whole lines. This screen logs a bare "Video prepared", whereas the main
    // screen's line goes on with "in " and a time.
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "Ui Manager Started"), 0)
        << "the main screen was built";
    EXPECT_GE(std::count(lines.begin(), lines.end(), "Video prepared"), 1) << result.out;
    std::size_t audio = 0;
    std::size_t catsPages = 0;
    for (const auto& request : service.Requests()) {
        // Each comparison adds 0 or 1. The tag was given as "Cats", and the page must be asked for
        // in lower case.
        audio += request.target.rfind("/media/audio/", 0) == 0;
        catsPages += request.target.rfind("/api/v2/timeline/tag/cats?", 0) == 0;
    }
    EXPECT_GE(catsPages, 1u) << "the screen did not play the tag it was given";
    EXPECT_GE(audio, 1u) << "the clip's separate sound track was not fetched";
}

// In a window the log goes to standard error, and the window shows the player's controls.
TEST(PlokChannel, InAWindowUnderXvfb) {
    DesktopTest::Xvfb xvfb;
    ASSERT_TRUE(xvfb.Running()) << xvfb.Problem();
    DesktopTest::TempDir dir;
    const auto shot = dir.Path() / "window.png";
    // DISPLAY is set for this run, so the unset list names WAYLAND_DISPLAY alone. With the default
    // list the program would lose the display it is meant to open its window on.
    const auto result = Channel(
        {"--host", "127.0.0.1:1", "--feed", "fresh", "--seconds", "2"},
        {"DISPLAY=" + xvfb.Display(), "PLOK_SCREENSHOT=" + shot.string(), "SDL_VIDEODRIVER=x11"},
        {"WAYLAND_DISPLAY"});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_TRUE(result.out.empty()) << result.out;
    for (const auto& line : StartupLines)
        EXPECT_NE(result.err.find(line + "\n"), std::string::npos) << line;
    std::ifstream png(shot, std::ios::binary);
    // Zeroed first, so that a missing or short file leaves zeros and the comparison below fails
    // cleanly.
    char signature[8] = {};
    png.read(signature, 8);
    // The eight bytes that begin a PNG file. The length is given explicitly, so the comparison
    // does not depend on a terminating zero.
    EXPECT_EQ(std::string(signature, 8), std::string("\x89PNG\r\n\x1a\n", 8)) << "no screenshot";
}

// PLOK_TRACE: what the window and the video outputs did, one event a line, for programs that
// measure the channel from outside.
TEST(PlokChannel, TracesTheFramesScreensAndVideosWhenAsked) {
    if (!PlokTest::HaveSampleMedia())
        GTEST_SKIP() << "no sample media: scripts/setup (or scripts/gen_media media) makes them";
    DesktopTest::Xvfb xvfb;
    ASSERT_TRUE(xvfb.Running()) << xvfb.Problem();
    PlokSample::SampleService service(PlokTest::WithSampleMedia());
    service.Start();
    DesktopTest::TempDir dir;
    const auto trace = dir.Path() / "trace.txt";
    const auto result = Channel(
        {"--host", service.HostPort(), "--feed", "tag", "--tag", QuickTag, "--seconds", "5"},
        {"DISPLAY=" + xvfb.Display(), "SDL_VIDEODRIVER=x11",
         "XDG_CONFIG_HOME=" + (dir.Path() / "config").string(), "PLOK_TRACE=" + trace.string()},
        {"WAYLAND_DISPLAY"});
    ASSERT_EQ(result.exitCode, 0) << result.err;

    std::ifstream in(trace);
    ASSERT_TRUE(in) << "no trace written";
    // The order in which the first clip's events come, and when each came.
    const std::vector<std::string> expected = {"screen noise", "open", "decoded", "screen video",
                                               "frame 1"};
    // Index of the event awaited next. It moves on when that event comes and other events are
    // passed over, so the expected ones must come in this order but need not be neighbours.
    std::size_t next = 0;
    long long lastFrame = 0, frames = 0, pictures = 0;
    std::string opened;
    for (std::string line; std::getline(in, line);) {
        std::istringstream fields(line);
        long long micros = 0;
        std::string event, detail;
        // A trace line is a time in microseconds, the event's name and, for some events, a detail
        // that runs to the end of the line.
        ASSERT_TRUE(fields >> micros >> event) << line;
        // Skips the space before the detail. For an event without one the read fails and leaves
        // the detail empty, which is fine, as the string is new for each line.
        std::getline(fields >> std::ws, detail);
        ASSERT_GT(micros, 0) << line;
        if (event == "frame") {
            ASSERT_TRUE(detail == "0" || detail == "1") << line;
            EXPECT_GT(micros, lastFrame) << "frames out of order: " << line;
            lastFrame = micros;
            ++frames;
        }
        pictures += event == "picture";
        // Keeps the detail of the first open alone; later clips do not overwrite it.
        if (event == "open" && opened.empty()) opened = detail;
        // With next at 2, "screen noise" and "open" have been seen and "decoded" is awaited, so
        // this is the first clip's decoding and must name what was opened first. Later clips are
        // not compared.
        if (event == "decoded" && next == 2) {
            EXPECT_EQ(detail, opened);
        }
        // Screen and frame events are told apart by their detail, so "frame" with detail "1"
        // becomes "frame 1". Open and decoded carry a detail that varies with the clip, so the
        // name alone is matched.
        const std::string named =
            event == "screen" || event == "frame" ? event + " " + detail : event;
        if (next < expected.size() && named == expected[next]) ++next;
    }
    EXPECT_EQ(next, expected.size()) << "only " << next << " of the first clip's events in order";
    EXPECT_NE(opened.find("/media/video/"), std::string::npos) << opened;
    // 50 frames in 5 s is 10 a second, a low bar that leaves room for a slow machine.
    EXPECT_GE(frames, 50) << "a line each frame of 5 s";
    EXPECT_GE(pictures, 5) << "the clips' pictures";
}

// A trace that cannot be opened costs one message on standard error and nothing more: the exit
// code stays 0 and the start-up lines come as usual.
TEST(PlokChannel, SaysSoWhenItCannotWriteTheTraceAndPlaysOn) {
    const std::string trace = "/nonexistent/folder/trace.txt";
    const auto result =
        Channel({"--headless", "--host", "127.0.0.1:1", "--seconds", "1"}, {"PLOK_TRACE=" + trace});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_NE(result.err.find("plok-channel: cannot write the trace " + trace + "\n"),
              std::string::npos)
        << result.err;
    const auto lines = Lines(result.out);
    ASSERT_GE(lines.size(), 5u) << result.out;
    EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 5), StartupLines);
}

}  // namespace

namespace {

// Picks the channel's own messages out of standard error. The program's name is put before the
// prefix for the search, and the lines are returned whole, so expected values must include it.
std::vector<std::string> StatusLines(const std::string& err, const std::string& prefix) {
    std::vector<std::string> found;
    for (const auto& line : Lines(err)) {
        if (line.rfind("plok-channel: " + prefix, 0) == 0) found.push_back(line);
    }
    return found;
}

// Headless, the channel's status lines go to standard error, once per change, beside the log
// on standard output; the service that was not there at first is played from once it is.
TEST(PlokChannel, HeadlessTellsItsStatusAndResumesWhenTheServiceComesUp) {
    if (!PlokTest::HaveSampleMedia())
        GTEST_SKIP() << "no sample media: scripts/setup (or scripts/gen_media media) makes them";
    // The port is chosen before anything listens on it, because the program needs the address
    // while the service is still down.
    const std::string host = "127.0.0.1:" + std::to_string(PlokTest::FreeLoopbackPort());
    PlokSample::SampleServiceOptions options;
    options.listen = host;
    PlokSample::SampleService service(PlokTest::WithSampleMedia(options));
    // The service comes up once the channel has told of its second try in vain.
    int tries = 0;
    // The callback sees the error lines during the run. The count goes up for matching lines
    // alone, and the comparison with 2 starts the service once, however many more such lines
    // follow. The waits of 1 s and 2 s leave most of the 12 seconds for playing.
    const auto result = Channel(
        {"--headless", "--host", host, "--feed", "tag", "--tag", QuickTag, "--seconds", "12"}, {},
        {"DISPLAY", "WAYLAND_DISPLAY"}, [&](const std::string& line) {
            if (line.rfind("plok-channel: Can't reach the service at ", 0) == 0 && ++tries == 2) {
                service.Start();
            }
        });
    ASSERT_EQ(result.exitCode, 0) << result.err;
    const auto unreachable = StatusLines(result.err, "Can't reach the service at ");
    // Two tries before the service came, the second after twice the wait of the first.
    ASSERT_GE(unreachable.size(), 2u) << result.err;
    EXPECT_EQ(unreachable[0], "plok-channel: Can't reach the service at " + host +
                                  " (connection refused). Trying again in 1 s.");
    EXPECT_EQ(unreachable[1], "plok-channel: Can't reach the service at " + host +
                                  " (connection refused). Trying again in 2 s.");
    // And once, when it answers.
    EXPECT_EQ(StatusLines(result.err, "The service at"),
              std::vector<std::string>{"plok-channel: The service at " + host + " answers again."})
        << result.err;
    // The stated wait is part of the line, so consecutive tries read differently while the wait
    // grows. Two equal neighbours would mean that one state was told twice.
    for (std::size_t i = 1; i < unreachable.size(); ++i) {
        EXPECT_NE(unreachable[i], unreachable[i - 1]) << "told twice";
    }
    const auto lines = Lines(result.out);
    EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 5), StartupLines);
    // Each failed try leaves one exception in the log and one status line on standard error, so
    // the two counts must agree.
    EXPECT_EQ(CountPrefixed(lines, "Exception: "), unreachable.size()) << result.out;
    EXPECT_GE(CountPrefixed(lines, "Video prepared in "), 1u) << result.out;
    EXPECT_EQ(CountPrefixed(lines, "plok-channel: "), 0u) << "status lines in the log";
}

// The feed is empty on purpose, so no sample media is needed and the test does not skip.
TEST(PlokChannel, HeadlessTellsOfAFeedWithoutClipsOnceAndQuitsQuietlyMidFetch) {
    PlokSample::SampleService service;
    service.Start();
    // Every page takes long to come: the program quits while one is on its way.
    service.AddFault({"/api/v2/timeline/tag/nothing", PlokSample::FaultKind::Delay, 200,
                      std::chrono::milliseconds(300), 1000});
    const auto result = Channel({"--headless", "--host", service.HostPort(), "--feed", "tag",
                                 "--tag", "nothing", "--seconds", "3"});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    // Exactly one status line, though the log below must show that the feed's end was reached at
    // least twice: looking again is not a change worth telling.
    EXPECT_EQ(StatusLines(result.err, "No clips"),
              std::vector<std::string>{"plok-channel: No clips for tag “nothing”, still looking"})
        << result.err;
    // The fetch cut short by quitting must not be logged as a failure.
    EXPECT_EQ(CountPrefixed(Lines(result.out), "Exception"), 0u) << result.out;
    EXPECT_GE(CountPrefixed(Lines(result.out), "ploks end"), 2u) << result.out;
}

}  // namespace

namespace {

// Runs an X tool against the given display and waits for it, so its output and exit code can be
// used at once.
PlokTest::ProcessResult X(const std::string& display, std::vector<std::string> argv) {
    PlokTest::ProcessOptions options;
    options.environment = {"DISPLAY=" + display};
    return PlokTest::RunProcess(argv, options);
}

// In a window under a window manager, typed as a fast typist does (a key every 12 ms): T opens
// the tag menu and the letters right after it are the tag, which Enter plays. Then the title bar
// says which clip plays.
TEST(PlokChannel, InAWindowTheKeysAfterTAreTheTagAndTheTitleBarSaysWhatPlays) {
    if (!PlokTest::HaveSampleMedia()) GTEST_SKIP() << "no sample media: scripts/setup makes them";
    DesktopTest::Xvfb xvfb;
    ASSERT_TRUE(xvfb.Running()) << xvfb.Problem();
    DesktopTest::WindowManager manager(xvfb.Display());
    ASSERT_TRUE(manager.Running()) << manager.Problem();
    PlokSample::SampleService service(PlokTest::WithSampleMedia());
    service.Start();
    DesktopTest::TempDir dir;
    PlokTest::ProcessOptions options;
    const auto trace = dir.Path() / "trace.txt";
    options.environment = {"DISPLAY=" + xvfb.Display(),
                           "SDL_VIDEODRIVER=x11",
                           "XDG_CONFIG_HOME=" + (dir.Path() / "config").string(),
                           "XDG_STATE_HOME=" + (dir.Path() / "state").string(),
                           "DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/bus",
                           "PLOK_TRACE=" + trace.string()};
    options.unsetEnvironment = {"WAYLAND_DISPLAY"};
    // The output goes to a file, as the test does not read it while the program runs.
    options.output = PlokTest::ProcessOptions::Output::File;
    options.outputFile = dir.Path() / "output";
    PlokTest::ChildProcess channel({PLOK_CHANNEL, "--host", service.HostPort(), "--seconds", "60"},
                                   options);
    // Polls every 50 ms until the condition holds or the time is up. The condition is tried before
    // the clock is looked at, so it is checked at least once, and a late success still counts.
    auto waitFor = [](const std::function<bool()>& holds, std::chrono::seconds limit) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (!holds()) {
            if (std::chrono::steady_clock::now() >= deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return true;
    };
    ASSERT_TRUE(waitFor(
        [&] {
            // The title must be the bare name, as nothing plays yet. A top above 0 means the
            // window sits below the screen's upper edge, as it does once the window manager has
            // put a title bar over it.
            const auto window = DesktopTest::FindXWindow(xvfb.Display(), "^plok channel$");
            return window && window->viewable && window->top > 0;
        },
        std::chrono::seconds(20)))
        << "no window";
    // The keys go where the focus is, and T works once the main menu has been up for a frame.
    ASSERT_TRUE(waitFor(
        [&] {
            // xdotool prints the name of the focused window with a newline, so the comparison
            // includes one.
            return X(xvfb.Display(), {"/usr/bin/xdotool", "getwindowfocus", "getwindowname"}).out ==
                   "plok channel\n";
        },
        std::chrono::seconds(20)))
        << "the window never took the keys";
    ASSERT_TRUE(waitFor(
        [&] {
            // The trace is read afresh from its start on each poll. While the file does not exist
            // yet the loop finds no lines, and the poll simply goes on.
            std::ifstream in(trace);
            for (std::string line; std::getline(in, line);) {
                if (line.find(" frame ") != std::string::npos) return true;
            }
            return false;
        },
        std::chrono::seconds(20)))
        << "no frame drawn";
    // All five letters go in one command, so that no pause falls between the T that opens the menu
    // and the tag "cats".
    ASSERT_EQ(X(xvfb.Display(), {"/usr/bin/xdotool", "type", "--delay", "12", "tcats"}).exitCode,
              0);
    ASSERT_EQ(X(xvfb.Display(), {"/usr/bin/xdotool", "key", "Return"}).exitCode, 0);
    // Asks the service for its requests anew on each call, so it can be polled while the program
    // is still playing.
    auto asked = [&service](const std::string& prefix) {
        for (const auto& request : service.Requests()) {
            if (request.target.rfind(prefix, 0) == 0) return true;
        }
        return false;
    };
    EXPECT_TRUE(
        waitFor([&] { return asked("/api/v2/timeline/tag/cats?"); }, std::chrono::seconds(10)))
        << "the tag typed right after T was not the tag played" << [&] {
               // Runs when the expectation fails, and lists every request made, so the message
               // shows which tag was asked for instead.
               std::string targets;
               for (const auto& request : service.Requests()) targets += "\n" + request.target;
               return targets;
           }();
    // If the menu took keys too late, the "c" would be lost and the tag would be "ats". This comes
    // after the wait above, by which time a request for the wrong tag would be on record.
    EXPECT_FALSE(asked("/api/v2/timeline/tag/ats?")) << "a letter was lost";
    // Now something must stand before the dash, which the bare title matched earlier does not
    // have.
    EXPECT_TRUE(waitFor(
        [&] { return DesktopTest::FindXWindow(xvfb.Display(), "^.+ — plok channel$").has_value(); },
        std::chrono::seconds(20)))
        << "the title bar does not say what plays";
    // Ends the run long before its 60 seconds. The program must take SIGTERM as an ordinary
    // request to quit, with exit code 0, and not die of the signal.
    channel.Signal(SIGTERM);
    EXPECT_EQ(channel.Wait(), 0);
}

}  // namespace
