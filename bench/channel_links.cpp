// The channel on slow links: in a window, behind a shaping proxy of the bench's own that the
// sample service names in its media URLs too, beside the same channel on loopback, with and
// without loading the next clip ahead; every run at once, each with its own service, proxy and X
// server. The figures come from the channel's trace (PLOK_TRACE).
#include <algorithm>
#include <cstdio>
#include <memory>
#include <optional>
#include <thread>

#include "api_client/model/plok.h"
#include "api_client/model/timeline.h"
#include "api_client/plok_service.h"
#include "async/sync_wait.h"
#include "bench/channel_support.h"
#include "bench/shaping_proxy.h"
#include "service/sample_service.h"
#include "tests/desktop/desktop_support.h"

namespace ChannelBench {

namespace {

using PlokBench::LinkShape;

// One picture's time at 25 frames a second: 40 ms.
constexpr double FrameMs = 1000.0 / 25;
// A step's own waits while the noise shows: "Preparing Video" (0.5 s) and one frame.
constexpr double PrescribedMs = 500 + FrameMs;

// One clip of the loop as the trace shows it, from the noise that its step put up.
struct Step {
    std::string url;
    // Times are the trace's milliseconds; -1 means the trace has no such event in this step, so
    // test for >= 0 before subtracting.
    double noiseAt = -1;
    double openAt = -1;
    double videoAt = -1;
    double firstPicture = -1;
    double lastPicture = -1;
};

// Cuts the trace into steps in one pass: a noise screen opens a step and later events fill in the
// newest one. A step that never reached its video stays in the list with its later fields at -1.
std::vector<Step> Steps(const std::vector<TraceEvent>& trace) {
    std::vector<Step> steps;
    for (const TraceEvent& e : trace) {
        if (e.what == "screen" && e.detail == "noise") {
            steps.push_back({});
            steps.back().noiseAt = e.ms;
        }
        // Events before the first noise belong to no step and are dropped.
        if (steps.empty()) continue;
        Step& step = steps.back();
        // Only the first open and the first video screen of a step count; repeats leave the times
        // as they are.
        if (e.what == "open" && step.openAt < 0) {
            step.openAt = e.ms;
            step.url = e.detail;
        } else if (e.what == "screen" && e.detail == "video" && step.videoAt < 0) {
            // Pictures are counted from here on, so frames traced while the noise still shows
            // don't become the step's first or last picture.
            step.videoAt = e.ms;
        } else if (e.what == "frame" && e.detail == "1" && step.videoAt >= 0) {
            if (step.firstPicture < 0) step.firstPicture = e.ms;
            // Overwritten by each picture, so it ends as the last one before the next noise.
            step.lastPicture = e.ms;
        }
    }
    return steps;
}

struct Run {
    // Points into the caller's list of programs, which must outlive the run.
    const Program* program = nullptr;
    LinkShape shape;  // a zero round trip: loopback, no proxy
    bool preload = false;
    std::vector<Step> steps;
    // Empty when the run went through; otherwise the reason, which Print shows above whatever
    // figures there are.
    std::string problem;

    bool Shaped() const { return shape.roundTrip.count() > 0; }
};

// Plays one run from start to end on a thread of its own and writes only to `run`, so runs need no
// lock between them. The locals are destroyed in reverse order: the channel goes before the
// service, proxy, folder and X server that it uses.
void Play(Run& run, const std::string& tag, int clips) {
    DesktopTest::Xvfb xvfb;
    if (!xvfb.Running()) {
        run.problem = xvfb.Problem();
        return;
    }
    DesktopTest::TempDir dir;
    std::unique_ptr<PlokBench::ShapingProxy> proxy;
    // Made before the service, whose options need the proxy's port for the public URL; the proxy
    // learns the service's port in turn once that has started.
    if (run.Shaped()) proxy = std::make_unique<PlokBench::ShapingProxy>(run.shape);
    PlokSample::SampleServiceOptions options;
    options.mediaDir = PlokSample::DefaultMediaDir();
    options.threads = 2;
    // The media URLs in the answers name the proxy, so that the clips come over the link too.
    if (proxy) options.publicUrl = "http://127.0.0.1:" + std::to_string(proxy->Port());
    PlokSample::SampleService service(options);
    service.Start();
    std::string host = service.HostPort();
    if (proxy) {
        proxy->SetUpstream(service.Port());
        host = "127.0.0.1:" + std::to_string(proxy->Port());
    }
    const auto trace = dir.Path() / "trace.txt";
    auto environment = ChannelEnvironment(xvfb.Display(), dir.Path());
    environment.push_back("PLOK_TRACE=" + trace.string());
    std::vector<std::string> args = {run.program->path, "--host", host,        "--feed", "tag",
                                     "--tag",           tag,      "--seconds", "900"};
    // Loading ahead is the default, so only the runs without it pass an option, and only to a
    // program that knows it.
    if (run.program->preloadOption && !run.preload) {
        args.insert(args.end(), {"--preload-mib", "0"});
    }
    Child channel(args, environment, dir.Path() / "channel.log");
    if (!channel.Started()) {
        run.problem = "plok-channel did not start";
        return;
    }
    // The first clip, the measured ones, and the swap after the last of them.
    const std::size_t swaps = static_cast<std::size_t>(clips) + 2;
    // With 10 clips this waits for 12 video screens, for at most 90 + 300 = 390 seconds.
    const bool done = WaitForTrace(
        trace, [swaps](const auto& events) { return Count(events, "screen", "video") >= swaps; },
        std::chrono::seconds(90 + 30 * clips));
    channel.Stop();
    // Read afresh after the stop and kept even when time ran out, so an incomplete run still shows
    // the steps it got through.
    run.steps = Steps(ReadTrace(trace));
    if (!done) run.problem = "only " + std::to_string(run.steps.size()) + " steps in time";
}

// The tag whose first page plays `clips` + 1 clips from its second on with the fewest of them
// gone at once (1 s or shorter, or without a video), and the least time among those.
std::string ChooseTag(int clips) {
    PlokSample::SampleServiceOptions options;
    options.mediaDir = PlokSample::DefaultMediaDir();
    PlokSample::SampleService service(options);
    service.Start();
    Async::ScopedCurrentExecutor none(nullptr);
    PlokApi::PlokService client(std::string(), service.HostPort());
    std::string best;
    // Pairs compare by clips gone first and by time only on a tie: {0, 95} beats {1, 60}, and {0,
    // 80} beats {0, 95}. The start value loses to any real score.
    std::pair<int, double> bestScore{1 << 30, 0};
    for (const std::string& tag : Tags()) {
        auto page = Async::SyncWait(
            client.Timelines()->GetTagFeedTimelineAsync(tag, 1, 25, "newest_popular"));
        // The loop below reads indices 1 to clips + 1, so the page must hold at least clips + 2
        // entries: 12 for 10 clips. If no tag's page does, the result is an empty string.
        if (!page || !page->Ploks || page->Ploks->size() < static_cast<std::size_t>(clips) + 2) {
            continue;
        }
        int gone = 0;
        double time = 0;
        // Entry 0 is skipped because Figures leaves out the first step too, having no clip before
        // it to measure from.
        for (int i = 1; i <= clips + 1; ++i) {
            const auto& clip = page->Ploks->at(static_cast<std::size_t>(i));
            // Each optional part is checked here, so the URL and the duration are known to be
            // there before the duration is parsed.
            const bool video = clip->FileVersions && clip->FileVersions->share &&
                               clip->FileVersions->share->Url && clip->Duration;
            const double play = video ? PlayTime(std::stod(*clip->Duration)) : 0;
            gone += play <= 0;
            // A negative play time adds nothing, so it can't make the tag's total look shorter.
            time += std::max(play, 0.0);
        }
        const std::pair<int, double> score{gone, time};
        // Strictly less, so on equal scores the earlier tag stays.
        if (score < bestScore) {
            bestScore = score;
            best = tag;
        }
    }
    return best;
}

std::string LinkName(const Run& run) {
    return run.Shaped() ? run.shape.name : "loopback";
}

std::string Cell(const std::optional<double>& ms) {
    if (!ms) return "-";
    char text[32];
    std::snprintf(text, sizeof text, "%.0f", *ms);
    return text;
}

// Figures of step `i` (from 1: the step before it has a last picture).
struct ClipFigures {
    std::string clip;
    // Left empty where the step, or for lastToNext the step before it, lacks an event the figure
    // needs; Cell prints those as a dash.
    std::optional<double> page, noise, black, lastToNext;
};

// Turns steps into differences. With noise at 1000, open at 1200, video at 1640, the first picture
// at 1660 and the last one before at 980: page 200, noise 1640 - 1000 - 540 = 100, black 20,
// lastToNext 680. Gives fewer than `clips` rows when the trace is short.
std::vector<ClipFigures> Figures(const Run& run, int clips) {
    std::vector<ClipFigures> figures;
    for (std::size_t i = 1;
         i < run.steps.size() && figures.size() < static_cast<std::size_t>(clips); ++i) {
        const Step& step = run.steps[i];
        const Step& before = run.steps[i - 1];
        ClipFigures f;
        f.clip = FileName(step.url);
        if (step.openAt >= 0) f.page = step.openAt - step.noiseAt;
        if (step.videoAt >= 0) f.noise = step.videoAt - step.noiseAt - PrescribedMs;
        if (step.firstPicture >= 0) f.black = step.firstPicture - step.videoAt;
        if (step.firstPicture >= 0 && before.lastPicture >= 0) {
            f.lastToNext = step.firstPicture - before.lastPicture;
        }
        figures.push_back(f);
    }
    return figures;
}

// `loopback` is null for the loopback run itself, which drops the comparison column. Rows are
// paired by position, not by clip name, which relies on both runs playing the same tag in the same
// order.
void Print(const Run& run, const std::vector<ClipFigures>& figures,
           const std::vector<ClipFigures>* loopback) {
    std::printf("    %s, loading ahead %s%s\n", LinkName(run).c_str(),
                run.preload ? "on (the default)" : "off",
                run.program->preloadOption && !run.preload ? " (--preload-mib 0)" : "");
    if (!run.problem.empty()) std::printf("      incomplete: %s\n", run.problem.c_str());
    std::printf("      %-18s %7s %9s %14s %11s%s\n", "clip", "page", "noise-540", "swap->picture",
                "last->next", loopback ? "  vs loopback" : "");
    std::vector<double> page, noise, black, gap;
    for (std::size_t i = 0; i < figures.size(); ++i) {
        const ClipFigures& f = figures[i];
        std::string versus;
        if (loopback && i < loopback->size() && f.lastToNext && (*loopback)[i].lastToNext) {
            char text[32];
            // Signed: 820 ms here against 700 ms on loopback prints +120.
            std::snprintf(text, sizeof text, "  %+.0f", *f.lastToNext - *(*loopback)[i].lastToNext);
            versus = text;
        }
        std::printf("      %-18s %7s %9s %14s %11s%s\n", f.clip.c_str(), Cell(f.page).c_str(),
                    Cell(f.noise).c_str(), Cell(f.black).c_str(), Cell(f.lastToNext).c_str(),
                    versus.c_str());
        // Missing figures stay out of the medians rather than counting as zero.
        if (f.page) page.push_back(*f.page);
        if (f.noise) noise.push_back(*f.noise);
        if (f.black) black.push_back(*f.black);
        if (f.lastToNext) gap.push_back(*f.lastToNext);
    }
    std::printf("      median (min-max): page %s, noise-540 %s, swap->picture %s, last->next %s\n",
                Spread(page, " ms").c_str(), Spread(noise, " ms").c_str(),
                Spread(black, " ms").c_str(), Spread(gap, " ms").c_str());
}

}  // namespace

void SlowLinks(const std::vector<Program>& programs, std::string tag, int clips) {
    if (tag.empty()) tag = ChooseTag(clips);
    // Loopback must stay first: runs are made and printed in this order, and the shaped ones are
    // compared with figures that the loopback run leaves behind.
    const std::vector<LinkShape> shapes = {
        {"loopback", std::chrono::milliseconds(0), 0},
        {"100 ms / 8 Mbit/s", std::chrono::milliseconds(100), 8e6},
        {"300 ms / 2 Mbit/s", std::chrono::milliseconds(300), 2e6},
    };
    std::printf(
        "channel_bench: slow links, tag %s, clips 2-%d of its first page, in a window; all runs at"
        " once, each with a sample service, a shaping proxy (a round trip's delay and the rate"
        " both ways, a new connection pays one round trip; API and media through it) and an Xvfb"
        " of its own\n"
        "  page: noise up -> video opened; noise-540: the noise beyond the prescribed 540 ms"
        " (\"Preparing Video\" and a frame); swap->picture: black on the video screen;"
        " last->next: one clip's last picture to the next one's first (ms, 40 ms frames; - where a"
        " clip of 1 s or less goes before it shows)\n",
        tag.c_str(), clips + 1);
    std::fflush(stdout);

    std::vector<Run> runs;
    for (const Program& program : programs) {
        for (const LinkShape& shape : shapes) {
            for (const bool preload : {false, true}) {
                // A program without the option gets 3 runs, one with it 6.
                if (preload && !program.preloadOption) continue;
                runs.push_back({&program, shape, preload, {}, {}});
            }
        }
    }
    std::vector<std::thread> threads;
    // Started only once `runs` is full, since each thread keeps a reference to its element and a
    // growing vector would move them.
    for (Run& run : runs) threads.emplace_back([&run, &tag, clips] { Play(run, tag, clips); });
    // All runs end before the first figure is read, and before `tag`, which the threads hold by
    // reference, goes away.
    for (auto& thread : threads) thread.join();

    for (const Program& program : programs) {
        std::printf("  %s (%s)%s\n", program.label.c_str(), program.path.c_str(),
                    program.preloadOption
                        ? ""
                        : ": no --preload-mib in its --help (it does not load ahead): only the runs"
                          " without loading ahead");
        for (const bool preload : {false, true}) {
            if (preload && !program.preloadOption) continue;
            const Run* loopback = nullptr;
            std::vector<ClipFigures> loopbackFigures;
            for (const Run& run : runs) {
                // Compared by address, so two entries with the same path or label still keep their
                // runs apart.
                if (run.program != &program || run.preload != preload) continue;
                const auto figures = Figures(run, clips);
                if (!run.Shaped()) {
                    loopback = &run;
                    loopbackFigures = figures;
                    Print(run, figures, nullptr);
                    continue;
                }
                Print(run, figures, loopback ? &loopbackFigures : nullptr);
                // The goals are for loading ahead; a program without it shows how far it is.
                if (preload != program.preloadOption) continue;
                // Each goal has its own total: a clip without the figure that a goal needs counts
                // neither for nor against it.
                int within = 0, counted = 0, close = 0, compared = 0;
                for (std::size_t i = 0; i < figures.size(); ++i) {
                    const ClipFigures& f = figures[i];
                    if (f.black) {
                        ++counted;
                        // Half a millisecond of slack: 40.4 ms still counts as one frame, 40.6 ms
                        // does not.
                        within += *f.black <= FrameMs + 0.5;
                    }
                    if (!f.lastToNext || i >= loopbackFigures.size() ||
                        !loopbackFigures[i].lastToNext || !f.page) {
                        continue;
                    }
                    ++compared;
                    // With 700 ms on loopback and a page of 650 ms, the 300 ms link may take 1350
                    // ms and the 100 ms link 800 ms.
                    const double allowed = run.shape.roundTrip.count() >= 300
                                               ? *loopbackFigures[i].lastToNext + *f.page
                                               : *loopbackFigures[i].lastToNext + 100;
                    close += *f.lastToNext <= allowed + 0.5;
                }
                // The same limit as for `allowed` above, so the printed goal matches the one
                // counted; change both together.
                if (run.shape.roundTrip.count() >= 300) {
                    std::printf(
                        "      goal: first picture within one frame (40 ms) of the swap for at"
                        " least 9 of 10 clips: %d of %d\n"
                        "      goal: last->next at most loopback's plus the step's page: %d of"
                        " %d\n",
                        within, counted, close, compared);
                } else {
                    std::printf("      goal: last->next within 100 ms of loopback's: %d of %d\n",
                                close, compared);
                }
            }
        }
    }
}

}  // namespace ChannelBench
