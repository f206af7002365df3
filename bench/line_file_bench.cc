// The line file over the real system calls: reading and writing a file of
// XML lines that sits in the page cache. Bytes processed are file bytes.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "bench/sample.h"
#include "frame/io_check.h"
#include "frame/line_file.h"
#include "platform/system.h"

namespace vesk::bench {
namespace {

constexpr std::size_t kFileSize = 16 << 20;

// Made on the first call and shared by both benchmarks. Being a static, it is destroyed at normal
// exit, which removes the files they named through File().
ScratchDir& Scratch() {
  static ScratchDir dir("line_file_bench");
  return dir;
}

std::vector<std::string> Lines() {
  Random random(11);
  std::vector<std::string> lines;
  std::size_t size = 0;
  while (size < kFileSize) {
    lines.push_back(RecordLine(random));
    // The 2 stands for the line break, counted the same way in WriteAll, whose sum becomes the
    // reported file size.
    size += lines.back().size() + 2;
  }
  return lines;
}

std::size_t WriteAll(const std::string& name, const std::vector<std::string>& lines) {
  LineFile output(HostSystem());
  output.Bind(name);
  output.OpenWrite();
  std::size_t size = 0;
  for (const std::string& line : lines) {
    output.WriteLine(line);
    size += line.size() + 2;
  }
  output.Close();
  // The calls above return nothing that is looked at here; a nonzero pending result ends the run,
  // so no figure comes from a badly written file.
  if (TakePendingIo() != 0) std::abort();
  return size;
}

void BM_ReadLines(benchmark::State& state) {
  const std::string name = Scratch().File("in.xml");
  const std::size_t size = WriteAll(name, Lines());
  LineFile input(HostSystem());
  std::string line;
  for (auto _ : state) {
    input.Bind(name);
    input.OpenRead();
    // Reading before the first AtEnd() test suits this file, since Lines() returns at least one
    // line.
    do {
      input.ReadLine(line);
      benchmark::DoNotOptimize(line.data());
    } while (!input.AtEnd());
    input.Close();
  }
  if (TakePendingIo() != 0) state.SkipWithError("reading failed");
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}

void BM_WriteLines(benchmark::State& state) {
  const std::string name = Scratch().File("out.xml");
  const std::vector<std::string> lines = Lines();
  std::size_t size = 0;
  // The lines are made before the loop, so a pass times only the open, the writes and the close.
  // The size is equal on each pass, so the last one serves for all.
  for (auto _ : state) size = WriteAll(name, lines);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}

BENCHMARK(BM_ReadLines)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WriteLines)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vesk::bench

BENCHMARK_MAIN();
