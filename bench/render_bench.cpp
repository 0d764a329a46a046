// The presenter alone: how long RenderFrame takes to turn one frame of
// changes into bytes, for a single changed cell, one step of a colour sweep
// and a repaint of every cell. The options are those of a UTF-8
// xterm-256color pseudo-terminal (the program's usual case).
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "console/screen/render.h"
#include "console/screen/screen.h"

namespace {

RenderOptions BenchOptions() {
    RenderOptions o;
    o.utf8 = true;
    o.depth = ColourDepth::Ansi256;
    o.lineFeedMovesDown = true;
    return o;
}

ScreenModel BlankModel() {
    ScreenModel m;
    for (auto& row : m.cells)
        for (Cell& c : row) c = {' ', 7};
    m.row = 1;
    m.column = 1;
    m.colour = 7;
    m.cursorShown = false;
    m.insertCursor = false;
    return m;
}

// Brings shown in line with model, as the frames before this one would have.
void Settle(const ScreenModel& model, ShownScreen& shown, const RenderOptions& o) {
    ForgetShownScreen(shown);
    std::string out;
    RenderFrame(model, shown, o, out);
}

void BM_SingleCell(benchmark::State& state) {
    RenderOptions o = BenchOptions();
    ScreenModel model = BlankModel();
    model.cells[11][39] = {'A', 12};
    ShownScreen shown;
    Settle(model, shown, o);
    std::string out;
    out.reserve(64);
    bool flip = false;
    for (auto _ : state) {
        flip = !flip;
        model.cells[11][39] = {static_cast<unsigned char>(flip ? 'B' : 'A'), 12};
        out.clear();
        RenderFrame(model, shown, o, out);
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["bytes"] = static_cast<double>(out.size());
}
BENCHMARK(BM_SingleCell);

// The row after step i of sweeping text on row 2 in final colour c.
void SweepState(ScreenModel& m, std::string_view text, int step, int c) {
    int length = static_cast<int>(text.size());
    for (int k = 1; k <= length; ++k) {
        Cell& cell = m.cells[1][k - 1];
        if (k > step) continue;
        int colour = k >= step - 4 ? 1 : k >= step - 9 ? 3 : k >= step - 14 ? 7 : c;
        cell = {static_cast<unsigned char>(text[k - 1]), static_cast<unsigned char>(colour)};
    }
}

void BM_SweepStep(benchmark::State& state) {
    RenderOptions o = BenchOptions();
    constexpr std::string_view kLine = "EMAiL ApP.TxT TO [VEXOR] iN VORN";
    const int steps = static_cast<int>(kLine.size()) + 15;
    ScreenModel start = BlankModel();
    std::vector<ScreenModel> frames(static_cast<size_t>(steps), start);
    for (int i = 1; i <= steps; ++i) SweepState(frames[static_cast<size_t>(i - 1)], kLine, i, 10);
    ShownScreen startShown, shown;
    Settle(start, startShown, o);
    std::string out;
    out.reserve(256);
    size_t bytes = 0;
    for (auto _ : state) {
        std::memcpy(&shown, &startShown, sizeof shown);
        bytes = 0;
        for (const ScreenModel& m : frames) {
            out.clear();
            RenderFrame(m, shown, o, out);
            bytes += out.size();
            benchmark::DoNotOptimize(out.data());
        }
    }
    // Time and bytes for one step: the whole sweep divided by its steps.
    state.counters["frames"] = steps;
    state.counters["ns_per_step"] =
        benchmark::Counter(static_cast<double>(steps) * static_cast<double>(state.iterations()) / 1e9,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["bytes_per_step"] = static_cast<double>(bytes) / steps;
}
BENCHMARK(BM_SweepStep);

void BM_FullRepaint(benchmark::State& state) {
    RenderOptions o = BenchOptions();
    ScreenModel a = BlankModel(), b = BlankModel();
    unsigned seed = 12345;
    auto next = [&seed] { return seed = seed * 1103515245u + 12345u, (seed >> 16) & 0x7FFF; };
    for (int r = 0; r < kScreenRows; ++r)
        for (int c = 0; c < kScreenColumns; ++c) {
            // Every cell differs between the two screens, in glyph and colour.
            unsigned char ch = static_cast<unsigned char>(0x21 + next() % 0xDE);
            unsigned char colour = static_cast<unsigned char>(1 + next() % 15);
            a.cells[r][c] = {ch, colour};
            b.cells[r][c] = {static_cast<unsigned char>(ch == 0xFE ? 0x21 : ch + 1),
                             static_cast<unsigned char>(colour == 15 ? 1 : colour + 1)};
        }
    ShownScreen shown;
    Settle(a, shown, o);
    std::string out;
    out.reserve(32768);
    bool toB = false;
    for (auto _ : state) {
        toB = !toB;
        out.clear();
        RenderFrame(toB ? b : a, shown, o, out);
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["bytes"] = static_cast<double>(out.size());
}
BENCHMARK(BM_FullRepaint);

}  // namespace

BENCHMARK_MAIN();
