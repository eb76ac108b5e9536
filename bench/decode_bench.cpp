// Decoding a realistic timeline page (25 clips with their whole media tree, channel, tags, and a
// re-posted clip inside some) into records, and re-indenting it, beside two baselines on the same
// bytes: simdjson's DOM parse alone (no mapping) and nlohmann::json's parse alone.

#include <benchmark/benchmark.h>
#include <simdjson.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <stdexcept>
#include <string>

#include "api_client/detail/json_decode.h"
#include "api_client/json.h"
#include "api_client/model/timeline.h"

namespace {

const std::string& Page() {
    static const std::string page = [] {
        std::ifstream in(std::string(PLOK_BENCH_DATA) + "/timeline_page.json", std::ios::binary);
        if (!in) throw std::runtime_error("bench/data/timeline_page.json is missing");
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }();
    return page;
}

void SetThroughput(benchmark::State& state) {
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * Page().size()));
}

void BM_DecodeIntoRecords(benchmark::State& state) {
    const std::string& page = Page();
    for (auto _ : state) {
        auto timeline = PlokApi::Json::Decode<PlokApi::Model::Timeline>(page);
        benchmark::DoNotOptimize(timeline);
    }
    SetThroughput(state);
}

// The same decode as the HTTP client runs it: on a received body, which has room after the text
// and is read where it lies.
void BM_DecodeReceivedBody(benchmark::State& state) {
    std::string body;
    body.reserve(Page().size() + PlokApi::Json::detail::kReadPadding);
    body = Page();
    for (auto _ : state) {
        auto timeline = PlokApi::Json::detail::DecodeOwned<PlokApi::Model::Timeline>(body);
        benchmark::DoNotOptimize(timeline);
    }
    SetThroughput(state);
}

// Re-indenting the same page: the CLI's prettify and the diagnostic screen's JSON view.
void BM_PrettifyPage(benchmark::State& state) {
    const std::string& page = Page();
    for (auto _ : state) {
        std::string pretty = PlokApi::Json::Prettify(page);
        benchmark::DoNotOptimize(pretty);
    }
    SetThroughput(state);
}

void BM_SimdjsonDomParse(benchmark::State& state) {
    const std::string& page = Page();
    simdjson::dom::parser parser;
    simdjson::padded_string padded(page);  // our decode pays for this copy; DOM gets it free
    for (auto _ : state) {
        simdjson::dom::element root;
        if (parser.parse(padded).get(root)) state.SkipWithError("parse failed");
        benchmark::DoNotOptimize(root);
    }
    SetThroughput(state);
}

void BM_NlohmannParse(benchmark::State& state) {
    const std::string& page = Page();
    for (auto _ : state) {
        auto root = nlohmann::json::parse(page);
        benchmark::DoNotOptimize(root);
    }
    SetThroughput(state);
}

}  // namespace

BENCHMARK(BM_DecodeIntoRecords);
BENCHMARK(BM_DecodeReceivedBody);
BENCHMARK(BM_PrettifyPage);
BENCHMARK(BM_SimdjsonDomParse);
BENCHMARK(BM_NlohmannParse);
BENCHMARK_MAIN();
