// Decoding a realistic timeline page (25 clips with their whole media tree, channel, tags, and a
// re-posted clip inside some) into records, and re-indenting it, beside two baselines on the same
// bytes: simdjson's DOM parse alone (no mapping) and nlohmann::json's parse alone.

#include <benchmark/benchmark.h>
#include <simdjson.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <stdexcept>
#include <string>

#include "api_client/detail/json_decode.h"
#include "api_client/json.h"
#include "api_client/model/timeline.h"

namespace {

// The 25-clip page as the service sends it, and a 100-clip page made of its clips four times.
const std::string& Page(int clips) {
    static const std::string page25 = [] {
        std::ifstream in(std::string(PLOK_BENCH_DATA) + "/timeline_page.json", std::ios::binary);
        if (!in) throw std::runtime_error("bench/data/timeline_page.json is missing");
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }();
    static const std::string page100 = [] {
        const std::string key = "\"ploks\":[";
        const std::size_t start = page25.find(key) + key.size();
        const std::size_t end = page25.rfind("]}");
        const std::string some = page25.substr(start, end - start);
        return page25.substr(0, start) + some + "," + some + "," + some + "," + some +
               page25.substr(end);
    }();
    return clips == 100 ? page100 : page25;
}

void SetThroughput(benchmark::State& state, const std::string& page) {
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * page.size()));
}

void BM_DecodeIntoRecords(benchmark::State& state) {
    const std::string& page = Page(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        auto timeline = PlokApi::Json::Decode<PlokApi::Model::Timeline>(page);
        benchmark::DoNotOptimize(timeline);
    }
    SetThroughput(state, page);
}

// The same decode as the HTTP client runs it: on a received body, which has room after the text
// and is read where it lies.
void BM_DecodeReceivedBody(benchmark::State& state) {
    const std::string& page = Page(static_cast<int>(state.range(0)));
    std::string body;
    body.reserve(page.size() + PlokApi::Json::detail::kReadPadding);
    body = page;
    for (auto _ : state) {
        auto timeline = PlokApi::Json::detail::DecodeOwned<PlokApi::Model::Timeline>(body);
        benchmark::DoNotOptimize(timeline);
    }
    SetThroughput(state, page);
}

// Re-indenting the same page: the CLI's prettify and the diagnostic screen's JSON view.
void BM_PrettifyPage(benchmark::State& state) {
    const std::string& page = Page(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        std::string pretty = PlokApi::Json::Prettify(page);
        benchmark::DoNotOptimize(pretty);
    }
    SetThroughput(state, page);
}

void BM_SimdjsonDomParse(benchmark::State& state) {
    const std::string& page = Page(static_cast<int>(state.range(0)));
    simdjson::dom::parser parser;
    simdjson::padded_string padded(page);  // our decode pays for this copy; DOM gets it free
    for (auto _ : state) {
        simdjson::dom::element root;
        if (parser.parse(padded).get(root)) state.SkipWithError("parse failed");
        benchmark::DoNotOptimize(root);
    }
    SetThroughput(state, page);
}

void BM_NlohmannParse(benchmark::State& state) {
    const std::string& page = Page(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        auto root = nlohmann::json::parse(page);
        benchmark::DoNotOptimize(root);
    }
    SetThroughput(state, page);
}

// The console table, and each run's time kept for the ratio line.
class Reporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) times[run.benchmark_name()] = run.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> times;
};

}  // namespace

BENCHMARK(BM_DecodeIntoRecords)->Arg(25)->Arg(100);
BENCHMARK(BM_DecodeReceivedBody)->Arg(25)->Arg(100);
BENCHMARK(BM_PrettifyPage)->Arg(25);
BENCHMARK(BM_SimdjsonDomParse)->Arg(25)->Arg(100);
BENCHMARK(BM_NlohmannParse)->Arg(25);

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    Reporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // Our decoder's speed as a share of simdjson's DOM parse on the same bytes (DOM time over
    // ours).
    auto share = [&](const char* ours, int clips) {
        const std::string suffix = "/" + std::to_string(clips);
        auto dom = reporter.times.find("BM_SimdjsonDomParse" + suffix);
        auto decode = reporter.times.find(std::string(ours) + suffix);
        if (dom == reporter.times.end() || decode == reporter.times.end()) return 0.0;
        return dom->second / decode->second;
    };
    std::printf("ratios records/DOM: 25 clips %.2f (received body %.2f), 100 clips %.2f (%.2f)\n",
                share("BM_DecodeIntoRecords", 25), share("BM_DecodeReceivedBody", 25),
                share("BM_DecodeIntoRecords", 100), share("BM_DecodeReceivedBody", 100));
    benchmark::Shutdown();
    return 0;
}
