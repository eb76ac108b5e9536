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
constexpr int WindowX = (ScreenWidth - WindowWidth) / 2,
              WindowY = (ScreenHeight - WindowHeight) / 2;
// The capture starts once the overlay has faded (3.5 s after the swap), so that only the video
// changes the picture.
constexpr double CaptureFromMs = 3800;

std::string Geometry() {
    return std::to_string(WindowWidth) + "x" + std::to_string(WindowHeight) + "+" +
           std::to_string(WindowX) + "+" + std::to_string(WindowY);
}

// The longest time, in ms, that the window's rectangle showed one picture over `seconds`, from
// ffmpeg's x11grab at 50 frames a second (one checksum a frame); nothing without ffmpeg's
// x11grab.
std::optional<double> LongestStill(const std::string& display, double seconds) {
    PlokTest::ProcessOptions options;
    options.searchPath = true;
    options.output = PlokTest::ProcessOptions::Output::Capture;
    std::unique_ptr<PlokTest::ChildProcess> ffmpeg;
    char duration[32];
    std::snprintf(duration, sizeof duration, "%.2f", seconds);
    try {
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
        return std::nullopt;
    }
    double tick = 1.0 / 50;
    std::string hash;
    long long since = 0, last = 0, frames = 0;
    double longest = 0;
    for (;;) {
        const std::string line =
            ffmpeg->ReadLine(std::chrono::milliseconds(static_cast<int>(seconds * 1000) + 10000));
        if (line.empty()) break;
        if (line.rfind("#tb 0: 1/", 0) == 0) {
            tick = 1.0 / std::stod(line.substr(9));
            continue;
        }
        if (line[0] == '#') continue;
        // stream, dts, pts, duration, size, hash
        std::vector<std::string> fields;
        std::size_t from = 0;
        for (std::size_t comma; (comma = line.find(',', from)) != std::string::npos;
             from = comma + 1) {
            fields.push_back(line.substr(from, comma - from));
        }
        fields.push_back(line.substr(from));
        if (fields.size() < 6) continue;
        const long long pts = std::stoll(fields[2]);
        const std::string& picture = fields[5];
        if (frames++ == 0 || picture != hash) {
            if (frames > 1) longest = std::max(longest, static_cast<double>(pts - since) * tick);
            hash = picture;
            since = pts;
        }
        last = pts;
    }
    ffmpeg->Wait();
    if (frames < 2) return std::nullopt;
    longest = std::max(longest, static_cast<double>(last + 1 - since) * tick);
    return longest * 1000;
}

struct Playing {
    bool ok = false;
    std::optional<double> still;
    double fps = 0;
    double pictureGap = 0;  // the longest time between two pictures that mpv made
};

// plok-channel playing `clip`, traced: the loop's frame rate over the play time, and the longest
// still picture after the overlay has faded.
Playing ChannelPlaying(const Program& program, const std::string& host, const FirstClip& clip,
                       const std::string& display) {
    Playing figures;
    DesktopTest::TempDir dir;
    const auto trace = dir.Path() / "trace.txt";
    auto environment = ChannelEnvironment(display, dir.Path());
    environment.push_back("PLOK_TRACE=" + trace.string());
    Child channel({program.path, "--host", host, "--feed", "tag", "--tag", clip.tag, "--seconds",
                   std::to_string(static_cast<int>(clip.playTime) + 20)},
                  environment, dir.Path() / "channel.log");
    double swap = 0;
    if (!channel.Started() || !WaitForTrace(
                                  trace,
                                  [&swap](const std::vector<TraceEvent>& events) {
                                      for (const auto& e : events) {
                                          if (e.what == "screen" && e.detail == "video") {
                                              swap = e.ms;
                                              return true;
                                          }
                                      }
                                      return false;
                                  },
                                  std::chrono::seconds(20))) {
        return figures;
    }
    const double captureFrom = swap + CaptureFromMs;
    const double captureSeconds = clip.playTime - CaptureFromMs / 1000 - 0.5;
    std::this_thread::sleep_for(std::chrono::duration<double, std::milli>(captureFrom - NowMs()));
    figures.still = LongestStill(display, captureSeconds);
    const double playEnd = swap + clip.playTime * 1000 - 300;
    std::this_thread::sleep_for(std::chrono::duration<double, std::milli>(playEnd - NowMs()));
    const auto events = ReadTrace(trace);
    std::vector<double> frames, pictures;
    for (const auto& e : events) {
        if (e.what == "frame" && e.ms >= swap + 1000 && e.ms <= playEnd) frames.push_back(e.ms);
        if (e.what == "picture" && e.ms >= captureFrom && e.ms <= playEnd) pictures.push_back(e.ms);
    }
    if (frames.size() < 2) return figures;
    figures.fps =
        static_cast<double>(frames.size() - 1) / ((frames.back() - frames.front()) / 1000);
    for (std::size_t i = 1; i < pictures.size(); ++i) {
        figures.pictureGap = std::max(figures.pictureGap, pictures[i] - pictures[i - 1]);
    }
    figures.ok = true;
    return figures;
}

std::optional<double> MpvPlaying(const std::string& url, const std::string& display,
                                 double seconds) {
    DesktopTest::TempDir dir;
    Child player({"mpv", "--vo=x11", "--no-audio", "--no-config", "--loop-file=inf",
                  "--geometry=" + Geometry(), url},
                 {"DISPLAY=" + display}, dir.Path() / "mpv.log");
    if (!player.Started()) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(2100));
    return LongestStill(display, seconds);
}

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
    return FindFirstClip(service, [&](const FirstClip& clip) {
        return clip.seconds >= shortest && clip.seconds <= longest && !HasSound(clip.url);
    });
}

}  // namespace

void WindowFigures(PlokSample::SampleService& service, const std::vector<Program>& programs,
                   int runs) {
    std::printf(
        "channel_bench: plok-channel's window in an Xvfb of %dx%d, beside the mpv program in a"
        " window of the same size and place (%dx%d); median (min-max) of %d runs\n",
        ScreenWidth, ScreenHeight, WindowWidth, WindowHeight, runs);
    std::fflush(stdout);
    DesktopTest::Xvfb xvfb;
    if (!xvfb.Running()) {
        std::printf("  skipped: %s\n", xvfb.Problem().c_str());
        return;
    }
    const std::string display = xvfb.Display();
    const bool mpvThere = OnPath("mpv");
    // A clip short enough to loop while the capture runs (2.5 to 5 s: a loop point after the
    // overlay has faded), and one long enough to be measured while it plays.
    const auto looping = SilentFirstClip(service, 1.5, 5);
    const auto longClip = SilentFirstClip(service, 11, 1e9);

    struct Figures {
        std::vector<double> fps, still, pictureGap, idle, playing, ratio;
    };
    std::vector<Figures> figures(programs.size());
    std::vector<double> mpvStill, mpvCpu;
    for (int run = 0; run < runs; ++run) {
        std::vector<double> playingThisRun(programs.size(), -1);
        for (std::size_t p = 0; p < programs.size(); ++p) {
            const Program& program = programs[p];
            if (looping) {
                const Playing playing =
                    ChannelPlaying(program, service.HostPort(), *looping, display);
                if (playing.ok) {
                    figures[p].fps.push_back(playing.fps);
                    figures[p].pictureGap.push_back(playing.pictureGap);
                    if (playing.still) figures[p].still.push_back(*playing.still);
                }
            }
            DesktopTest::TempDir dir;
            {
                Child channel({program.path, "--host", service.HostPort(), "--seconds", "12"},
                              ChannelEnvironment(display, dir.Path()), dir.Path() / "idle.log");
                if (channel.Started() &&
                    channel.WaitFor("System manager started", std::chrono::seconds(10))) {
                    std::this_thread::sleep_for(std::chrono::seconds(2));
                    figures[p].idle.push_back(CpuPercent(channel, 6));
                }
            }
            if (!longClip) continue;
            Child channel({program.path, "--host", service.HostPort(), "--feed", "tag", "--tag",
                           longClip->tag, "--seconds", "30"},
                          ChannelEnvironment(display, dir.Path()), dir.Path() / "playing.log");
            if (!channel.WaitFor("Video prepared in", std::chrono::seconds(15))) continue;
            std::this_thread::sleep_for(std::chrono::milliseconds(1500));
            playingThisRun[p] = CpuPercent(channel, 6);
            figures[p].playing.push_back(playingThisRun[p]);
        }
        if (!mpvThere) continue;
        if (looping) {
            if (auto still = MpvPlaying(looping->url, display,
                                        looping->playTime - CaptureFromMs / 1000 - 0.5)) {
                mpvStill.push_back(*still);
            }
        }
        if (!longClip) continue;
        DesktopTest::TempDir dir;
        Child player({"mpv", "--vo=x11", "--no-audio", "--no-config", "--loop-file=inf",
                      "--geometry=" + Geometry(), longClip->url},
                     {"DISPLAY=" + display}, dir.Path() / "mpv.log");
        std::this_thread::sleep_for(std::chrono::milliseconds(2100));
        const double cpu = CpuPercent(player, 6);
        mpvCpu.push_back(cpu);
        for (std::size_t p = 0; p < programs.size(); ++p) {
            if (playingThisRun[p] >= 0 && cpu > 0)
                figures[p].ratio.push_back(playingThisRun[p] / cpu);
        }
    }

    const char* mpvMissing = "skipped (no mpv program; Debian package mpv)";
    if (looping) {
        std::printf("  while a clip plays (tag %s, %s, %.1f s, looped for %.1f s):\n",
                    looping->tag.c_str(), FileName(looping->url).c_str(), looping->seconds,
                    looping->playTime);
        for (std::size_t p = 0; p < programs.size(); ++p) {
            std::printf("    %-12s frame loop %s (goal: 24-25)\n", programs[p].label.c_str(),
                        Spread(figures[p].fps, " fps", 1).c_str());
        }
        std::printf(
            "    longest still picture at a loop point, after the overlay faded (screen"
            " grabbed at 50 fps):\n");
        for (std::size_t p = 0; p < programs.size(); ++p) {
            std::printf("    %-12s %s  (longest time between two pictures from mpv: %s)\n",
                        programs[p].label.c_str(),
                        figures[p].still.empty() ? "skipped (no ffmpeg with x11grab)"
                                                 : Spread(figures[p].still, " ms").c_str(),
                        Spread(figures[p].pictureGap, " ms").c_str());
        }
        std::printf("    %-12s %s  (goal: the channel's no longer than this)\n", "mpv --vo=x11",
                    mpvThere ? Spread(mpvStill, " ms").c_str() : mpvMissing);
    } else {
        std::printf("  playing: skipped (no tag's first clip is silent and 1.5-5 s long)\n");
    }
    std::printf("  CPU (%% of one core over 6 s):\n");
    for (std::size_t p = 0; p < programs.size(); ++p) {
        std::printf("    %-12s idle main menu %s (goal: below 5%%)\n", programs[p].label.c_str(),
                    Spread(figures[p].idle, "%", 1).c_str());
    }
    if (!longClip) {
        std::printf("    playing: skipped (no tag's first clip is silent and 11 s or longer)\n");
        return;
    }
    std::printf("    playing a clip (tag %s, %s):\n", longClip->tag.c_str(),
                FileName(longClip->url).c_str());
    for (std::size_t p = 0; p < programs.size(); ++p) {
        std::printf("    %-12s %s\n", programs[p].label.c_str(),
                    Spread(figures[p].playing, "%", 1).c_str());
    }
    std::printf("    %-12s %s\n", "mpv --vo=x11",
                mpvThere ? Spread(mpvCpu, "%", 1).c_str() : mpvMissing);
    for (std::size_t p = 0; p < programs.size(); ++p) {
        std::printf(
            "    %-12s playing / mpv (each run against its own mpv) %s (goal: at most"
            " 1.1)\n",
            programs[p].label.c_str(), Spread(figures[p].ratio, "", 2).c_str());
    }
}

}  // namespace ChannelBench
