// text_bench: what fitting a title into the window's caption costs by the title's length. The
// 30-character title is the baseline of the same run; the window fits every title it shows on
// each full redraw, so a long one (the service sends what it likes) must cost about as much.
// Fit is a title's first fit (each iteration a title not measured before, as the frames go by);
// FitAgain is a redraw's, of a title fitted in the frame before, whose widths the cache has kept.
#include <SDL_ttf.h>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <string>
#include <vector>

#include "engine/desktop/detail/text_cache.h"

namespace {

using Engine::Desktop::detail::TextCache;

std::string Title(std::size_t bytes) {
    std::string title;
    while (title.size() < bytes) title += "Caf\xC3\xA9 au lait at the beach, ";
    title.resize(bytes);
    while (!title.empty() && (static_cast<unsigned char>(title.back()) & 0xC0) == 0x80) {
        title.pop_back();
    }
    if (!title.empty() && static_cast<unsigned char>(title.back()) >= 0xC0) title.pop_back();
    return title;
}

void Fit(benchmark::State& state) {
    TextCache texts(nullptr);
    // More titles than the cache keeps the widths of across frames: each is measured afresh.
    std::vector<std::string> titles(1'000, Title(static_cast<std::size_t>(state.range(0))));
    for (std::size_t i = 0; i < titles.size(); ++i) {
        const std::string number = std::to_string(i);
        titles[i].replace(0, std::min(number.size(), titles[i].size()), number);
    }
    std::size_t next = 0;
    for (auto _ : state) {
        int size = 20;
        benchmark::DoNotOptimize(texts.Fit(titles[next], 320, size, true, 15));
        next = (next + 1) % titles.size();
        texts.EndFrame();
    }
    state.SetLabel(std::to_string(titles[0].size()) + " bytes");
}
BENCHMARK(Fit)->Arg(30)->Arg(1'000)->Arg(30'000)->Arg(100'000)->Unit(benchmark::kMicrosecond);

void FitAgain(benchmark::State& state) {
    TextCache texts(nullptr);
    const std::string title = Title(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        int size = 20;
        benchmark::DoNotOptimize(texts.Fit(title, 320, size, true, 15));
        texts.EndFrame();
    }
    state.SetLabel(std::to_string(title.size()) + " bytes");
}
BENCHMARK(FitAgain)->Arg(30)->Arg(1'000)->Arg(100'000)->Unit(benchmark::kMicrosecond);

void Wrap(benchmark::State& state) {
    TextCache texts(nullptr);
    const std::string line = Title(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(texts.Wrap(line, 320, 14, true, 3));
    state.SetLabel(std::to_string(line.size()) + " bytes");
}
BENCHMARK(Wrap)->Arg(30)->Arg(1'000)->Arg(100'000)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    if (TTF_Init() != 0) return 1;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    TTF_Quit();
    return 0;
}
