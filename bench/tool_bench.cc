// Each tool's whole run in process, over the real system calls, on every
// export shape: the cost of a line as the frame, the line files and the
// conversion add it up, without starting a process. Bytes processed are
// input bytes; the inputs sit in the page cache.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/sample.h"
#include "frame/messages.h"
#include "platform/system.h"
#include "frame/tool_frame.h"
#include "tools/senvol/rules.h"
#include "tools/tarvik/rules.h"

namespace vesk::bench {
namespace {

constexpr std::size_t kShapeSize = 8 << 20;
constexpr std::size_t kSmallFiles = 200;

ScratchDir& Scratch() {
  static ScratchDir dir("tool_bench");
  return dir;
}

// The input files of a shape for one tool; several for the small files.
struct Inputs {
  std::vector<std::string> names;
  std::size_t bytes = 0;
};

// kSmall stands beside the shapes of sample.h: many small files; kForeign
// the export in UTF-8 with characters windows-1251 lacks, for senvol alone.
constexpr int kSmall = -1;
constexpr int kForeign = -2;

Inputs MakeInputs(int shape, bool utf8) {
  std::vector<std::string> texts;
  if (shape == kSmall) {
    texts = SmallFiles(kSmallFiles);
  } else if (shape == kForeign) {
    std::string ansi;
    texts.emplace_back();
    ForeignText(kShapeSize, &texts.back(), &ansi);
  } else {
    texts.push_back(ShapeText(static_cast<Shape>(shape), kShapeSize));
  }
  Inputs inputs;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    // (The foreign text is UTF-8 already.)
    const std::string text = utf8 && shape != kForeign ? TarvikOutput(texts[i]) : texts[i];
    const std::string name = Scratch().File(std::to_string(shape) + (utf8 ? "u" : "a") +
                                            std::to_string(i) + ".xml");
    if (!SaveFile(name, text)) std::abort();
    inputs.names.push_back(name);
    inputs.bytes += text.size();
  }
  return inputs;
}

template <typename Rules>
void RunEach(benchmark::State& state, std::string_view usage, bool utf8) {
  const Inputs inputs = MakeInputs(static_cast<int>(state.range(0)), utf8);
  std::string output = Scratch().File("out.xml");
  System& system = HostSystem();
  for (auto _ : state) {
    for (const std::string& input : inputs.names) {
      // A new output, as when a folder is converted: emptying the last one
      // is the kernel's work, not ours.
      state.PauseTiming();
      std::remove(output.c_str());
      state.ResumeTiming();
      Rules rules(system);
      char* argv[] = {const_cast<char*>("tool"), const_cast<char*>(input.c_str()), output.data()};
      if (RunTool(system, usage, rules, 3, argv) != kExitSuccess) {
        state.SkipWithError("the run failed");
        return;
      }
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * inputs.bytes));
}

void BM_Tarvik(benchmark::State& state) {
  RunEach<tarvik::Rules>(state, messages::kTarvikUsage, false);
}
void BM_Senvol(benchmark::State& state) {
  RunEach<senvol::Rules>(state, messages::kSenvolUsage, true);
}

// shape 0: dense lines of about 74 bytes; 1: medium lines of 40 to 200
// bytes of markup; 2: the dense text as one line; 3: one line of three-byte
// characters; 4: export lines of 40 to 80 bytes of markup and Cyrillic;
// -1: 200 small files of 5 to 60 lines; -2 (senvol only): the export lines
// in UTF-8 with one word in ten of characters windows-1251 lacks.
void Shapes(benchmark::internal::Benchmark* benchmark) {
  benchmark->ArgName("shape")->Unit(benchmark::kMillisecond);
  for (Shape shape : {Shape::kDense, Shape::kMedium, Shape::kOneLine, Shape::kThreeByte, Shape::kExport}) {
    benchmark->Arg(static_cast<int>(shape));
  }
  benchmark->Arg(kSmall);
}

void ShapesBack(benchmark::internal::Benchmark* benchmark) {
  Shapes(benchmark);
  benchmark->Arg(kForeign);
}

BENCHMARK(BM_Tarvik)->Apply(Shapes);
BENCHMARK(BM_Senvol)->Apply(ShapesBack);

}  // namespace
}  // namespace vesk::bench

BENCHMARK_MAIN();
