// The window's figures: its loop's frame rate and its still pictures at a loop point while a clip
// plays (from the channel's trace and from the screen, grabbed at 50 fps), and its CPU, beside
// the mpv program on the same clip in a window of the same size and place.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <sstream>
#include <thread>

#include "bench/channel_support.h"
#include "service/sample_service.h"
#include "tests/desktop/desktop_support.h"

namespace ChannelBench {

namespace {

// The channel's window on the bench's 1280x720 screen: 90% of its height in a phone's shape,
// centred. mpv's window goes to the same place, and the screen is grabbed there.
constexpr int ScreenWidth = 1280, ScreenHeight = 720;
constexpr int WindowWidth = 364, WindowHeight = 648;
// (1280 - 364) / 2 = 458 and (720 - 648) / 2 = 36. The grab and mpv's window both use this corner,
// so a change here moves them together.
constexpr int WindowX = (ScreenWidth - WindowWidth) / 2,
              WindowY = (ScreenHeight - WindowHeight) / 2;
// The capture starts once the overlay has faded (3.5 s after the swap), so that only the video
// changes the picture.
constexpr double CaptureFromMs = 3800;

// X11 geometry, here "364x648+458+36".
std::string Geometry() {
    return std::to_string(WindowWidth) + "x" + std::to_string(WindowHeight) + "+" +
           std::to_string(WindowX) + "+" + std::to_string(WindowY);
}

// What the window's rectangle showed over a while, from ffmpeg's x11grab at 50 frames a second
// (one checksum a frame).
struct Capture {
    // Runs from the first grabbed frame to the end of the last one.
    double seconds = 0;
    double longestStill = 0;  // ms that one picture stayed
    // One less than the number of pictures seen, as the first is no change.
    long long changes = 0;    // times the picture changed
    // The time that a player showing every picture of a clip of `fps` would not have lost.
    double LostMs(double fps) const {
        // Every picture seen accounts for 1000 / fps ms; what remains of the capture is lost. 4 s
        // with 75 changes at 20 fps is 76 pictures of 50 ms, 3800 ms, so 200 ms are lost. Rounding
        // at the ends can make the pictures outweigh the capture, hence the floor at 0.
        return std::max(0.0, seconds * 1000 - static_cast<double>(changes + 1) * 1000 / fps);
    }
};

// Nothing without ffmpeg's x11grab.
std::optional<Capture> Grab(const std::string& display, double seconds) {
    // Output is captured because the checksums are read line by line from ffmpeg's standard output
    // while it runs.
    PlokTest::ProcessOptions options;
    options.searchPath = true;
    options.output = PlokTest::ProcessOptions::Output::Capture;
    std::unique_ptr<PlokTest::ChildProcess> ffmpeg;
    char duration[32];
    std::snprintf(duration, sizeof duration, "%.2f", seconds);
    try {
        // The mouse pointer is left out, as it would change the checksum without the video
        // changing. Passthrough keeps the time stamp of each grabbed frame, so a late grab shows
        // as a larger step in pts and is not filled up with copies.
        ffmpeg = std::make_unique<PlokTest::ChildProcess>(
            std::vector<std::string>{
                "ffmpeg",
                "-nostdin",
                "-hide_banner",
                "-loglevel",
                "error",
                "-f",
                "x11grab",
                "-draw_mouse",
                "0",
                "-framerate",
                "50",
                "-video_size",
                std::to_string(WindowWidth) + "x" + std::to_string(WindowHeight),
                "-i",
                display + "+" + std::to_string(WindowX) + "," + std::to_string(WindowY),
                "-t",
                duration,
                "-fps_mode",
                "passthrough",
                "-f",
                "framemd5",
                "-"},
            options);
    } catch (const std::exception&) {
        // Covers an ffmpeg that cannot be started. One that starts but cannot grab delivers no
        // frames and ends at the frame count check below.
        return std::nullopt;
    }
    // The length of one pts unit in seconds, used until the header line states the real time base.
    double tick = 1.0 / 50;
    std::string hash;
    long long since = 0, first = 0, last = 0, frames = 0;
    Capture capture;
    for (;;) {
        // The limit holds for each line, with 10 s on top of the capture's length, so a slow start
        // is tolerated. An empty line ends the reading.
        const std::string line =
            ffmpeg->ReadLine(std::chrono::milliseconds(static_cast<int>(seconds * 1000) + 10000));
        if (line.empty()) break;
        if (line.rfind("#tb 0: 1/", 0) == 0) {
            // The prefix is 9 characters long, so "#tb 0: 1/50" leaves "50" and a tick of 0.02 s.
            tick = 1.0 / std::stod(line.substr(9));
            continue;
        }
        if (line[0] == '#') continue;
        // stream, dts, pts, duration, size, hash
        std::vector<std::string> fields;
        // The padding blanks stay in the fields: stoll skips them, and the checksums are compared
        // only with each other, so they do no harm.
        std::size_t from = 0;
        for (std::size_t comma; (comma = line.find(',', from)) != std::string::npos;
             from = comma + 1) {
            fields.push_back(line.substr(from, comma - from));
        }
        fields.push_back(line.substr(from));
        if (fields.size() < 6) continue;
        const long long pts = std::stoll(fields[2]);
        const std::string& picture = fields[5];
        // The first frame only sets the starting point. It opens the first picture but counts as
        // no change.
        if (frames++ == 0) {
            first = since = pts;
            hash = picture;
        } else if (picture != hash) {
            // A picture's stay runs from its own first frame to the first frame of the next one:
            // from pts 10 to 14 at 0.02 s a tick is 80 ms.
            capture.longestStill =
                std::max(capture.longestStill, static_cast<double>(pts - since) * tick * 1000);
            ++capture.changes;
            hash = picture;
            since = pts;
        }
        last = pts;
    }
    ffmpeg->Wait();
    // A single frame spans no time to judge.
    if (frames < 2) return std::nullopt;
    // The last picture has no successor to close it, so it is counted to the end of the last
    // frame, one tick after its pts. Without this a freeze lasting to the end of the capture would
    // go unseen.
    capture.longestStill =
        std::max(capture.longestStill, static_cast<double>(last + 1 - since) * tick * 1000);
    capture.seconds = static_cast<double>(last + 1 - first) * tick;
    return capture;
}

// The capture of a clip that the channel plays: from the overlay's fade to shortly before the
// play time runs out at 25 frames a second (a loop point lies between for clips of 2.5 to 5 s).
double CaptureSeconds(const FirstClip& clip) {
    // A 3.5 s clip has a play time of 10, which is 8000 ms on the clock; less 3800 and 400 that
    // leaves 3.8 s. The result is only positive for play times above about 5.2, which clips of 2.5
    // to 5 s all reach.
    return (PlayMs(clip.playTime) - CaptureFromMs - 400) / 1000;
}

// `ok` speaks for the trace alone. A run can be ok with no capture, when ffmpeg is missing, so the
// two are checked separately.
struct Playing {
    bool ok = false;
    std::optional<Capture> capture;
    double fps = 0;
    double pictureGap = 0;  // the longest time between two pictures that mpv made
};

// plok-channel playing `clip`, traced: the loop's frame rate while the clip plays, and what the
// screen showed after the overlay faded.
Playing ChannelPlaying(const Program& program, const std::string& host, const FirstClip& clip,
                       const std::string& display) {
    Playing figures;
    // Declared before the channel and so destroyed after it: the child is stopped while the folder
    // with its trace and log is still there.
    DesktopTest::TempDir dir;
    const auto trace = dir.Path() / "trace.txt";
    auto environment = ChannelEnvironment(display, dir.Path());
    environment.push_back("PLOK_TRACE=" + trace.string());
    // The 20 s on top of the play time leave room for starting up and fetching the clip; a play
    // time of 8 asks for 28.
    Child channel({program.path, "--host", host, "--feed", "tag", "--tag", clip.tag, "--seconds",
                   std::to_string(static_cast<int>(clip.playTime) + 20)},
                  environment, dir.Path() / "channel.log");
    double swap = 0;
    // Besides answering, it stores the time of the first swap to video. It stops at the first
    // match, so a further pass over the longer trace finds the same time.
    auto swapped = [&swap](const std::vector<TraceEvent>& events) {
        for (const auto& e : events) {
            if (e.what == "screen" && e.detail == "video") {
                swap = e.ms;
                return true;
            }
        }
        return false;
    };
    if (!channel.Started() || !WaitForTrace(trace, swapped, std::chrono::seconds(20))) {
        return figures;
    }
    const double captureFrom = swap + CaptureFromMs;
    // The target is a time on the trace's own clock, so the delay until the poll noticed the swap
    // does not shift the capture. If the time has already passed, the sleep returns at once.
    std::this_thread::sleep_for(std::chrono::duration<double, std::milli>(captureFrom - NowMs()));
    // Blocks until the capture is over. The clip may end meanwhile; the trace keeps that event, so
    // the search for the end can follow.
    figures.capture = Grab(display, CaptureSeconds(clip));
    // The clip's end: the noise of the next step.
    double end = 0;
    auto ended = [&end, swap](const std::vector<TraceEvent>& events) {
        for (const auto& e : events) {
            // Only events after the swap count, since the screen showed something other than video
            // before it too.
            if (e.ms > swap && e.what == "screen" && e.detail != "video") {
                end = e.ms;
                return true;
            }
        }
        return false;
    };
    if (!WaitForTrace(trace, ended, std::chrono::seconds(30))) return figures;
    // Read again now that the end is known, so that the figures cover the clip as a whole.
    const auto events = ReadTrace(trace);
    std::vector<double> frames, pictures;
    for (const auto& e : events) {
        // The loop's frames count from 1 s after the swap, past the start of the clip. Pictures
        // count only from the start of the capture, so that their gaps can be set beside the
        // stills seen on the screen.
        if (e.what == "frame" && e.ms >= swap + 1000 && e.ms < end) frames.push_back(e.ms);
        if (e.what == "picture" && e.ms >= captureFrom && e.ms < end) pictures.push_back(e.ms);
    }
    if (frames.size() < 2) return figures;
    // 101 frames enclose 100 intervals; over 4000 ms that is 25 fps. Two frames are the least that
    // give an interval.
    figures.fps =
        static_cast<double>(frames.size() - 1) / ((frames.back() - frames.front()) / 1000);
    // With fewer than two pictures the gap stays 0.
    for (std::size_t i = 1; i < pictures.size(); ++i) {
        figures.pictureGap = std::max(figures.pictureGap, pictures[i] - pictures[i - 1]);
    }
    figures.ok = true;
    return figures;
}

// Shows the clip in the rectangle that Grab reads, looping without end so that loop points fall
// into the capture as they do for the channel.
std::optional<Capture> MpvPlaying(const std::string& url, const std::string& display,
                                  double seconds) {
    DesktopTest::TempDir dir;
    Child player({"mpv", "--vo=x11", "--no-audio", "--no-config", "--loop-file=inf",
                  "--geometry=" + Geometry(), url},
                 {"DISPLAY=" + display}, dir.Path() / "mpv.log");
    if (!player.Started()) return std::nullopt;
    // Gives mpv time to open its window and begin playing, so that start-up is not counted as a
    // still picture.
    std::this_thread::sleep_for(std::chrono::milliseconds(2100));
    return Grab(display, seconds);
}

// Tells beforehand whether mpv can be run, so that the report can say why its figures are missing.
// Without a PATH the answer is no.
bool OnPath(const std::string& program) {
    const char* path = std::getenv("PATH");
    std::istringstream dirs(path != nullptr ? path : "");
    for (std::string dir; std::getline(dirs, dir, ':');) {
        if (::access((std::filesystem::path(dir) / program).c_str(), X_OK) == 0) return true;
    }
    return false;
}

// A silent clip, so that neither player decodes sound the other does not.
std::optional<FirstClip> SilentFirstClip(PlokSample::SampleService& service, double shortest,
                                         double longest) {
    // The length is tested first: probing opens the file, and this way it is done only for clips
    // in range.
    auto clip = FindFirstClip(service, [&](const FirstClip& first) {
        return first.seconds >= shortest && first.seconds <= longest && !Probe(first.url).sound;
    });
    // Probed once more because the predicate gets a const clip and drops what it learned. The
    // frame rate is needed later for the lost time.
    if (clip) clip->media = Probe(clip->url);
    return clip;
}

}  // namespace

// Finds the two clips first, then measures run by run, and prints at the end. In each run all
// programs take their turn, so that slow changes in the machine's load spread over them and do not
// fall on one.
void WindowFigures(PlokSample::SampleService& service, const std::vector<Program>& programs,
                   int runs) {
    std::printf(
        "channel_bench: plok-channel's window in an Xvfb of %dx%d, beside the mpv program in a"
        " window of the same size (%dx%d); median (min-max) of %d runs\n",
        ScreenWidth, ScreenHeight, WindowWidth, WindowHeight, runs);
    // The runs take long and print nothing, so the heading is pushed out before them.
    std::fflush(stdout);
    DesktopTest::Xvfb xvfb;
    if (!xvfb.Running()) {
        std::printf("  skipped: %s\n", xvfb.Problem().c_str());
        return;
    }
    const std::string display = xvfb.Display();
    const bool mpvThere = OnPath("mpv");
    // A clip short enough to loop while the capture runs (a loop point after the overlay has
    // faded and before the play time is out), and one long enough to be measured while it plays.
    const auto looping = SilentFirstClip(service, 2.5, 5);
    // At 15 s the play time is 14, or 11.2 s on the clock, which leaves room for the full 8 s of
    // measuring. The fallback of 11 s gives 8 s on the clock and so 5.5 s of measuring.
    auto longClip = SilentFirstClip(service, 15, 1e9);
    if (!longClip) longClip = SilentFirstClip(service, 11, 1e9);
    // The 2.5 s held back cover the 1.5 s wait after the video is ready and 1 s of margin before
    // the clip ends. It is 0 only without a long clip, and then nothing divides by it.
    const double cpuSeconds = longClip ? std::min(8.0, PlayMs(longClip->playTime) / 1000 - 2.5) : 0;

    // One set per program. A run that fails adds nothing, so the lists may be shorter than `runs`
    // and differ in length.
    struct Figures {
        std::vector<double> fps, still, lost, pictureGap, idle, playing, ratio;
    };
    std::vector<Figures> figures(programs.size());
    std::vector<double> mpvStill, mpvLost, mpvCpu;
    for (int run = 0; run < runs; ++run) {
        if (looping) {
            for (std::size_t p = 0; p < programs.size(); ++p) {
                const Playing playing =
                    ChannelPlaying(programs[p], service.HostPort(), *looping, display);
                // A run that could not be followed to the clip's end is left out altogether, even
                // if its capture worked.
                if (!playing.ok) continue;
                figures[p].fps.push_back(playing.fps);
                figures[p].pictureGap.push_back(playing.pictureGap);
                if (playing.capture) {
                    figures[p].still.push_back(playing.capture->longestStill);
                    figures[p].lost.push_back(playing.capture->LostMs(looping->media.fps));
                }
            }
            if (mpvThere) {
                // Once a run, not once a program: the reference is the same for all. The channels
                // have been stopped by then, so mpv has the rectangle to itself.
                if (auto capture = MpvPlaying(looping->url, display, CaptureSeconds(*looping))) {
                    mpvStill.push_back(capture->longestStill);
                    mpvLost.push_back(capture->LostMs(looping->media.fps));
                }
            }
        }
        for (std::size_t p = 0; p < programs.size(); ++p) {
            const Program& program = programs[p];
            DesktopTest::TempDir dir;
            {
                // The block ends the idle channel before the playing one starts. Its 12 s hold the
                // 2 s of settling and the 6 s of measuring.
                Child channel({program.path, "--host", service.HostPort(), "--seconds", "12"},
                              ChannelEnvironment(display, dir.Path()), dir.Path() / "idle.log");
                if (channel.Started() &&
                    channel.WaitFor("System manager started", std::chrono::seconds(10))) {
                    // Lets the work of starting up die down, so that it is not taken for idle
                    // load.
                    std::this_thread::sleep_for(std::chrono::seconds(2));
                    figures[p].idle.push_back(CpuPercent(channel, 6));
                }
            }
            if (!longClip) continue;
            // Both players at once, over the same seconds, so that what else the machine does
            // weighs on both alike: mpv's window beside the channel's.
            std::unique_ptr<Child> player;
            if (mpvThere) {
                // At x = 20 the window reaches to 384, left of the channel's at 458, so neither
                // covers the other.
                player = std::make_unique<Child>(
                    std::vector<std::string>{
                        "mpv", "--vo=x11", "--no-audio", "--no-config", "--loop-file=inf",
                        "--geometry=" + std::to_string(WindowWidth) + "x" +
                            std::to_string(WindowHeight) + "+20+" + std::to_string(WindowY),
                        longClip->url},
                    std::vector<std::string>{"DISPLAY=" + display}, dir.Path() / "mpv.log");
                std::this_thread::sleep_for(std::chrono::seconds(2));
            }
            Child channel({program.path, "--host", service.HostPort(), "--feed", "tag", "--tag",
                           longClip->tag, "--seconds", "30"},
                          ChannelEnvironment(display, dir.Path()), dir.Path() / "playing.log");
            // The log line marks the clip as ready. If it does not come, leaving the iteration
            // stops both the channel and mpv, and this run adds no playing figure.
            if (!channel.WaitFor("Video prepared in", std::chrono::seconds(15))) continue;
            std::this_thread::sleep_for(std::chrono::milliseconds(1500));
            // Both counters are read before and after one shared sleep, so the two shares cover
            // the same stretch of time.
            const double channelBefore = channel.CpuSeconds();
            const double mpvBefore = player ? player->CpuSeconds() : 0;
            std::this_thread::sleep_for(std::chrono::duration<double>(cpuSeconds));
            const double channelCpu = (channel.CpuSeconds() - channelBefore) / cpuSeconds * 100;
            figures[p].playing.push_back(channelCpu);
            if (!player) continue;
            const double mpvCpuNow = (player->CpuSeconds() - mpvBefore) / cpuSeconds * 100;
            // Added once per program and run, so with two programs and three runs mpv has up to
            // six values.
            mpvCpu.push_back(mpvCpuNow);
            // Taken from the pair measured together, so the median printed later is one of ratios,
            // not the ratio of the two medians. No ratio is formed when mpv used no measurable
            // time.
            if (mpvCpuNow > 0) figures[p].ratio.push_back(channelCpu / mpvCpuNow);
        }
    }

    const char* mpvMissing = "skipped (no mpv program; Debian package mpv)";
    if (looping) {
        std::printf("  while a clip plays (tag %s, %s, %.1f s at %.0f fps, played %.1f s):\n",
                    looping->tag.c_str(), FileName(looping->url).c_str(), looping->seconds,
                    looping->media.fps, PlayMs(looping->playTime) / 1000);
        for (std::size_t p = 0; p < programs.size(); ++p) {
            std::printf("    %-12s frame loop %s (goal: 24-25)\n", programs[p].label.c_str(),
                        Spread(figures[p].fps, " fps", 1).c_str());
        }
        std::printf(
            "    the screen from the overlay's fade to the play time's end, %.1f s with a loop"
            " point (grabbed at 50 fps): the time lost to pictures not shown (a freeze), and the"
            " longest still picture (a 25 fps loop shows each picture of a 20 fps clip 40 or 80"
            " ms, a grab of mpv's window 40 or 60):\n",
            CaptureSeconds(*looping));
        for (std::size_t p = 0; p < programs.size(); ++p) {
            if (figures[p].still.empty()) {
                std::printf("    %-12s skipped (no ffmpeg with x11grab)\n",
                            programs[p].label.c_str());
                continue;
            }
            std::printf(
                "    %-12s lost %s, longest still %s (longest time between two pictures"
                " mpv made: %s)\n",
                programs[p].label.c_str(), Spread(figures[p].lost, " ms").c_str(),
                Spread(figures[p].still, " ms").c_str(),
                Spread(figures[p].pictureGap, " ms").c_str());
        }
        if (mpvThere) {
            std::printf("    %-12s lost %s, longest still %s (goal: the channel loses no more)\n",
                        "mpv --vo=x11", Spread(mpvLost, " ms").c_str(),
                        Spread(mpvStill, " ms").c_str());
        } else {
            std::printf("    %-12s %s\n", "mpv --vo=x11", mpvMissing);
        }
    } else {
        std::printf("  playing: skipped (no tag's first clip is silent and 2.5-5 s long)\n");
    }
    std::printf("  CPU (%% of one core):\n");
    // The idle figures need no clip, so they are printed before the checks that may end the
    // report.
    for (std::size_t p = 0; p < programs.size(); ++p) {
        std::printf("    %-12s idle main menu %s over 6 s (goal: below 5%%)\n",
                    programs[p].label.c_str(), Spread(figures[p].idle, "%", 1).c_str());
    }
    if (!longClip) {
        std::printf("    playing: skipped (no tag's first clip is silent and 11 s or longer)\n");
        return;
    }
    std::printf(
        "    playing a clip (tag %s, %s), each run over the same %.1f s as mpv showing"
        " it beside:\n",
        longClip->tag.c_str(), FileName(longClip->url).c_str(), cpuSeconds);
    for (std::size_t p = 0; p < programs.size(); ++p) {
        std::printf("    %-12s %s\n", programs[p].label.c_str(),
                    Spread(figures[p].playing, "%", 1).c_str());
    }
    // Without mpv there are no ratios either, so the report ends here.
    if (!mpvThere) {
        std::printf("    %-12s %s\n", "mpv --vo=x11", mpvMissing);
        return;
    }
    std::printf("    %-12s %s (--no-audio, the same clip, size and time)\n", "mpv --vo=x11",
                Spread(mpvCpu, "%", 1).c_str());
    // 22% for the channel beside 20% for mpv gives 1.10, just within the goal.
    for (std::size_t p = 0; p < programs.size(); ++p) {
        std::printf("    %-12s playing / mpv %s (goal: at most 1.1)\n", programs[p].label.c_str(),
                    Spread(figures[p].ratio, "", 2).c_str());
    }
}

}  // namespace ChannelBench
