// The two conversions in-process, through the real system calls: whole
// lines as the tools convert them, and the fast UTF-8 encoder beside its
// plain form. Bytes processed are input bytes.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "bench/sample.h"
#include "codec/simd.h"
#include "codec/utf8.h"
#include "codepage/ansi_to_utf8.h"
#include "codepage/block.h"
#include "codepage/utf8_to_ansi.h"
#include "platform/system.h"

namespace vesk::bench {
namespace {

constexpr std::size_t kTextSize = 1 << 20;

enum Text {
  kXmlLines, kCyrillicLines, kAsciiLines, kCyrillicLine, kAsciiLine, kDenseLines, kExportLines, kForeignLines
};

// windows-1251 input of about 1 MiB: many short lines, or one long line.
std::vector<std::string> AnsiText(Text text) {
  Random random(7);
  std::vector<std::string> lines;
  std::size_t size = 0;
  while (size < kTextSize) {
    std::string line;
    const std::size_t length = static_cast<std::size_t>(random.Between(40, 200));
    if (text == kXmlLines) {
      line = RecordLine(random);
    } else if (text == kCyrillicLines) {
      line = CyrillicText(random, length);
    } else if (text == kAsciiLines) {
      while (line.size() < length) {
        line += "<Account>40702810" + std::to_string(random.Next() % 1000000000) + "</Account> ";
      }
      line.resize(length);
    } else if (text == kDenseLines) {
      line = DenseLine(random);
    } else if (text == kExportLines) {
      line = ExportLine(random, false).ansi;
    } else if (text == kCyrillicLine) {
      line = CyrillicText(random, kTextSize);
    } else {
      while (line.size() < kTextSize) {
        line += "<Account>40702810" + std::to_string(random.Next() % 1000000000) + "</Account> ";
      }
    }
    size += line.size();
    lines.push_back(std::move(line));
  }
  return lines;
}

std::vector<std::string> Utf8Text(Text text) {
  if (text == kForeignLines) {
    // The lines of compare.sh's foreign shape.
    Random random(7);
    std::vector<std::string> lines;
    for (std::size_t size = 0; size < kTextSize; size += lines.back().size()) {
      lines.push_back(ExportLine(random, true).utf8);
    }
    return lines;
  }
  std::vector<std::string> lines = AnsiText(text);
  for (std::string& line : lines) line = Utf8Form(line);
  return lines;
}

std::size_t TotalSize(const std::vector<std::string>& lines) {
  std::size_t size = 0;
  for (const std::string& line : lines) size += line.size();
  return size;
}

// Each case runs at the SIMD level of its second argument, skipped where the
// processor lacks it, and leaves the level as it found it.
class AtLevel {
 public:
  explicit AtLevel(benchmark::State& state) {
    const int level = static_cast<int>(state.range(1));
    if (level > simd::MaxSimdLevel()) state.SkipWithError("not on this processor");
    before_ = simd::UseSimdLevel(level);
  }
  ~AtLevel() { simd::UseSimdLevel(before_); }

 private:
  int before_;
};

// The converters as the tools use them (in one pass), or the plain way
// through UTF-16 (`Convert` their ConvertInTwoSteps).
template <typename Converter, void (Converter::*Convert)(std::string&) = &Converter::Convert>
void ConvertLines(benchmark::State& state, const std::vector<std::string>& lines) {
  const AtLevel level(state);
  Converter converter(HostSystem());
  std::string line;
  for (auto _ : state) {
    for (const std::string& source : lines) {
      line.assign(source);
      (converter.*Convert)(line);
      benchmark::DoNotOptimize(line.data());
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * TotalSize(lines)));
}

void BM_AnsiToUtf8(benchmark::State& state) {
  ConvertLines<AnsiToUtf8>(state, AnsiText(static_cast<Text>(state.range(0))));
}

// Lines converted straight into an output buffer, as the tools write lines
// of up to kShortLine bytes: the fast conversion alone, with no copy of the
// line around it.
template <typename Converter>
void ConvertShortLines(benchmark::State& state, const std::vector<std::string>& lines) {
  const AtLevel level(state);
  Converter converter(HostSystem());
  std::vector<unsigned char> out(Converter::ShortRoom(kShortLine));
  for (auto _ : state) {
    for (const std::string& line : lines) {
      const auto* bytes = reinterpret_cast<const unsigned char*>(line.data());
      benchmark::DoNotOptimize(converter.ConvertShort(bytes, line.size(), out));
      benchmark::DoNotOptimize(out.data());
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * TotalSize(lines)));
}

void BM_AnsiToUtf8Short(benchmark::State& state) {
  ConvertShortLines<AnsiToUtf8>(state, AnsiText(static_cast<Text>(state.range(0))));
}

// The same the way back, as senvol writes its lines.
void BM_Utf8ToAnsiShort(benchmark::State& state) {
  ConvertShortLines<Utf8ToAnsi>(state, Utf8Text(static_cast<Text>(state.range(0))));
}

void BM_Utf8ToAnsi(benchmark::State& state) {
  ConvertLines<Utf8ToAnsi>(state, Utf8Text(static_cast<Text>(state.range(0))));
}

void BM_AnsiToUtf8InOnePass(benchmark::State& state) {
  ConvertLines<AnsiToUtf8, &AnsiToUtf8::ConvertInOnePass>(state, AnsiText(static_cast<Text>(state.range(0))));
}

void BM_AnsiToUtf8InTwoSteps(benchmark::State& state) {
  ConvertLines<AnsiToUtf8, &AnsiToUtf8::ConvertInTwoSteps>(state, AnsiText(static_cast<Text>(state.range(0))));
}

void BM_Utf8ToAnsiInTwoSteps(benchmark::State& state) {
  ConvertLines<Utf8ToAnsi, &Utf8ToAnsi::ConvertInTwoSteps>(state, Utf8Text(static_cast<Text>(state.range(0))));
}

// UTF-16 units of one long line, as the system hands them to the encoder.
std::vector<char16_t> LineUnits(Text kind) {
  std::string text = AnsiText(kind)[0];
  std::vector<char16_t> units(text.size());
  HostSystem().MultiByteToWideChar(kWindows1251, reinterpret_cast<const unsigned char*>(text.data()),
                                   static_cast<int>(text.size()), units.data(),
                                   static_cast<int>(units.size()));
  return units;
}

void BM_EncodeUtf8Plain(benchmark::State& state) {
  const AtLevel level(state);
  std::vector<char16_t> units = LineUnits(static_cast<Text>(state.range(0)));
  std::vector<unsigned char> out(3 * units.size() + 1);
  for (auto _ : state) {
    benchmark::DoNotOptimize(EncodeUtf8(units.data(), units.size(), out.data()));
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * units.size()));
}

void BM_EncodeUtf8Fast(benchmark::State& state) {
  const AtLevel level(state);
  std::vector<char16_t> units = LineUnits(static_cast<Text>(state.range(0)));
  std::vector<unsigned char> out(3 * units.size() + 1);
  for (auto _ : state) {
    benchmark::DoNotOptimize(EncodeUtf8Fast(units.data(), units.size(), out.data()));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * units.size()));
}

// 0: XML lines of 40 to 200 bytes, about half of them Cyrillic letters;
// 1: lines of Cyrillic words; 2: lines of ASCII markup; 3: one line of
// Cyrillic words, 1 MiB long; 4: one line of ASCII markup, 1 MiB long; 5
// and 6 (lines written straight out only): the lines of compare.sh's dense
// and export shapes; 7 (the way back written straight out only): the
// lines of its foreign shape. Then
// the SIMD level: 0 none, 1 SSSE3, 2 AVX2, 3 AVX-512 (the plain forms use
// none, and run at 0 alone).
const std::vector<std::int64_t> kAllTexts = {kXmlLines, kCyrillicLines, kAsciiLines, kCyrillicLine, kAsciiLine};
const std::vector<std::int64_t> kLongLines = {kCyrillicLine, kAsciiLine};
const std::vector<std::int64_t> kShortLines = {kXmlLines, kCyrillicLines, kAsciiLines, kDenseLines, kExportLines};
const std::vector<std::int64_t> kShortUtf8Lines = {kXmlLines, kExportLines, kForeignLines};
const std::vector<std::int64_t> kLevels = {0, 1, 2, 3};

BENCHMARK(BM_AnsiToUtf8)->ArgNames({"text", "level"})->ArgsProduct({kAllTexts, kLevels});
BENCHMARK(BM_AnsiToUtf8Short)->ArgNames({"text", "level"})->ArgsProduct({kShortLines, kLevels});
BENCHMARK(BM_Utf8ToAnsiShort)->ArgNames({"text", "level"})->ArgsProduct({kShortUtf8Lines, kLevels});
BENCHMARK(BM_Utf8ToAnsi)->ArgNames({"text", "level"})->ArgsProduct({kAllTexts, kLevels});
BENCHMARK(BM_AnsiToUtf8InOnePass)->ArgNames({"text", "level"})->ArgsProduct({kAllTexts, kLevels});
BENCHMARK(BM_AnsiToUtf8InTwoSteps)->ArgNames({"text", "level"})->ArgsProduct({kAllTexts, kLevels});
BENCHMARK(BM_Utf8ToAnsiInTwoSteps)->ArgNames({"text", "level"})->ArgsProduct({kAllTexts, kLevels});
BENCHMARK(BM_EncodeUtf8Plain)->ArgNames({"text", "level"})->ArgsProduct({kLongLines, {0}});
BENCHMARK(BM_EncodeUtf8Fast)->ArgNames({"text", "level"})->ArgsProduct({kLongLines, kLevels});

}  // namespace
}  // namespace vesk::bench

BENCHMARK_MAIN();
