// plok as a whole process beside its peers, each run in turn with its baseline so that both see
// the same machine:
//   - one request (`plok clip get`) against `curl -s` of the same URL, to the sample service on
//     loopback: wall time per process;
//   - `plok prettify` of a large page file against `jq .` of the same file: wall time and peak
//     memory (the children's maximum resident set).
// Prints the median and the 10th to 90th percentile of each, and the ratios of the medians.

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "service/sample_service.h"

extern char** environ;

namespace {

struct Run {
    double seconds = 0;
    long peakKiB = 0;
};

// Runs `argv` with standard output to `output` (or nowhere) and waits; its time and peak memory.
Run Spawn(const std::vector<std::string>& argv, const std::string& output = "/dev/null") {
    std::vector<char*> args;
    for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = -1;
    const int failed = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (failed != 0) throw std::runtime_error("cannot start " + argv[0]);
    int status = 0;
    rusage usage{};
    while (wait4(pid, &status, 0, &usage) < 0) {
    }
    const auto end = std::chrono::steady_clock::now();
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        throw std::runtime_error(argv[0] + " failed");
    }
    return {std::chrono::duration<double>(end - start).count(), usage.ru_maxrss};
}

struct Figures {
    std::vector<double> values;

    double Percentile(double p) const {
        std::vector<double> sorted = values;
        std::sort(sorted.begin(), sorted.end());
        const auto at = static_cast<std::size_t>(p * static_cast<double>(sorted.size() - 1) + 0.5);
        return sorted[at];
    }
    double Median() const { return Percentile(0.5); }
};

std::string Range(const Figures& f, double scale, const char* unit, int digits = 2) {
    char text[128];
    std::snprintf(text, sizeof text, "%8.*f %s  (%.*f to %.*f)", digits, f.Median() * scale, unit,
                  digits, f.Percentile(0.1) * scale, digits, f.Percentile(0.9) * scale);
    return text;
}

bool Have(const std::string& program) {
    return std::system(("command -v " + program + " >/dev/null 2>&1").c_str()) == 0;
}

// Runs each command of `commands` in turn, `rounds` times, and gives their figures.
std::vector<std::pair<Figures, Figures>> Alternate(
    const std::vector<std::vector<std::string>>& commands, int rounds) {
    std::vector<std::pair<Figures, Figures>> figures(commands.size());
    for (int round = 0; round < rounds; ++round) {
        for (std::size_t i = 0; i < commands.size(); ++i) {
            const Run run = Spawn(commands[i]);
            figures[i].first.values.push_back(run.seconds);
            figures[i].second.values.push_back(static_cast<double>(run.peakKiB));
        }
    }
    return figures;
}

// A JSON file of about `megabytes` MB: an array of timeline pages.
std::string LargeFile(int megabytes) {
    std::ifstream in(std::string(PLOK_BENCH_DATA) + "/timeline_page.json", std::ios::binary);
    if (!in) throw std::runtime_error("bench/data/timeline_page.json is missing");
    std::stringstream text;
    text << in.rdbuf();
    std::string page = text.str();
    while (!page.empty() && (page.back() == '\n' || page.back() == ' ')) page.pop_back();
    const std::string path = (std::filesystem::temp_directory_path() /
                              ("plok-cli-bench-" + std::to_string(::getpid()) + ".json"))
                                 .string();
    std::ofstream out(path, std::ios::binary);
    const std::size_t wanted = static_cast<std::size_t>(megabytes) << 20;
    out << '[';
    for (std::size_t written = 0; written < wanted; written += page.size() + 1) {
        if (written > 0) out << ',';
        out << page;
    }
    out << ']';
    return path;
}

}  // namespace

int main(int argc, char** argv) {
    // `make bench` hands every program Google Benchmark's flags; a number is the runs.
    int rounds = 200;
    for (int i = 1; i < argc; ++i) {
        if (std::string(argv[i]).rfind("--", 0) != 0) rounds = std::max(std::atoi(argv[i]), 5);
    }
    PlokSample::SampleService service{PlokSample::SampleServiceOptions{}};
    service.Start();
    const std::string url = service.BaseUrl() + "/api/v2/ploks/1001";

    std::cout << "One request as a whole process (" << rounds << " runs each, in turn):\n";
    std::vector<std::vector<std::string>> requests = {
        {PLOK_BIN, "--host", service.HostPort(), "clip", "get", "1001"}, {PLOK_BIN, "--version"}};
    const bool curl = Have("curl");
    if (curl) {
        requests.push_back({"curl", "-s", url});
        requests.push_back({"curl", "--version"});
    }
    auto times = Alternate(requests, rounds);
    std::cout << "  plok clip get      " << Range(times[0].first, 1e3, "ms") << '\n'
              << "  plok --version     " << Range(times[1].first, 1e3, "ms") << '\n';
    if (curl) {
        std::cout << "  curl -s (peer)     " << Range(times[2].first, 1e3, "ms") << '\n'
                  << "  curl --version     " << Range(times[3].first, 1e3, "ms") << '\n';
        std::printf("  plok / curl: %.2fx the time (goal: at most 1.1x)\n",
                    times[0].first.Median() / times[2].first.Median());
    } else {
        std::cout << "  (no curl on PATH: no peer)\n";
    }
    service.Stop();

    const int megabytes = 40;
    const std::string file = LargeFile(megabytes);
    const auto size = static_cast<double>(std::filesystem::file_size(file));
    std::cout << "\nprettify of a " << megabytes << " MiB file (" << rounds / 20 + 3
              << " runs each, in turn):\n";
    std::vector<std::vector<std::string>> prettify = {{PLOK_BIN, "prettify", file}};
    const bool jq = Have("jq");
    if (jq) prettify.push_back({"jq", ".", file});
    auto pretty = Alternate(prettify, rounds / 20 + 3);
    std::cout << "  plok prettify      " << Range(pretty[0].first, 1e3, "ms", 0) << ", peak "
              << Range(pretty[0].second, 1.0 / 1024, "MiB", 0) << '\n';
    std::printf("  plok's peak / input: %.2fx (goal: at most 1.5x)\n",
                pretty[0].second.Median() * 1024 / size);
    if (jq) {
        std::cout << "  jq . (peer)        " << Range(pretty[1].first, 1e3, "ms", 0) << ", peak "
                  << Range(pretty[1].second, 1.0 / 1024, "MiB", 0) << '\n';
        std::printf("  plok / jq: %.2fx the time (goal: at most 0.2x)\n",
                    pretty[0].first.Median() / pretty[1].first.Median());
    } else {
        std::cout << "  (no jq on PATH: no peer)\n";
    }
    std::filesystem::remove(file);
    return 0;
}
