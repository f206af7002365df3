// The two conversions in-process, through the real system calls: whole
// lines as the tools convert them, and the fast encoder and decoder beside
// their plain forms. Bytes processed are input bytes.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "bench/sample.h"
#include "codepage/ansi_to_utf8.h"
#include "codepage/utf8_to_ansi.h"
#include "frame/system.h"

namespace vesk::bench {
namespace {

constexpr std::size_t kTextSize = 1 << 20;

enum Text { kXmlLines, kCyrillic, kAscii };

// windows-1251 input: many short lines, or one long line.
std::vector<std::string> AnsiText(Text text) {
  Random random(7);
  std::vector<std::string> lines;
  if (text == kXmlLines) {
    std::size_t size = 0;
    while (size < kTextSize) {
      lines.push_back(RecordLine(random));
      size += lines.back().size();
    }
  } else if (text == kCyrillic) {
    lines.push_back(CyrillicText(random, kTextSize));
  } else {
    std::string line;
    while (line.size() < kTextSize) line += "<Account>40702810" + std::to_string(random.Next()) + "</Account> ";
    lines.push_back(line);
  }
  return lines;
}

std::vector<std::string> Utf8Text(Text text) {
  std::vector<std::string> lines = AnsiText(text);
  for (std::string& line : lines) line = Utf8Form(line);
  return lines;
}

std::size_t TotalSize(const std::vector<std::string>& lines) {
  std::size_t size = 0;
  for (const std::string& line : lines) size += line.size();
  return size;
}

template <typename Converter>
void ConvertLines(benchmark::State& state, const std::vector<std::string>& lines) {
  Converter converter(HostSystem());
  std::string line;
  for (auto _ : state) {
    for (const std::string& source : lines) {
      line.assign(source);
      converter.Convert(line);
      benchmark::DoNotOptimize(line.data());
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * TotalSize(lines)));
}

void BM_AnsiToUtf8(benchmark::State& state) {
  ConvertLines<AnsiToUtf8>(state, AnsiText(static_cast<Text>(state.range(0))));
}

void BM_Utf8ToAnsi(benchmark::State& state) {
  ConvertLines<Utf8ToAnsi>(state, Utf8Text(static_cast<Text>(state.range(0))));
}

// UTF-16 units of Cyrillic text, as the system hands them to the encoder.
std::vector<char16_t> CyrillicUnits() {
  std::string text = AnsiText(kCyrillic)[0];
  std::vector<char16_t> units(text.size());
  HostSystem().MultiByteToWideChar(kWindows1251, reinterpret_cast<const unsigned char*>(text.data()),
                                   static_cast<int>(text.size()), units.data(),
                                   static_cast<int>(units.size()));
  return units;
}

void BM_EncodeUtf8Plain(benchmark::State& state) {
  std::vector<char16_t> units = CyrillicUnits();
  std::string out;
  for (auto _ : state) {
    out.clear();
    AppendUtf8(units.data(), units.size(), out);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * units.size()));
}

void BM_EncodeUtf8Fast(benchmark::State& state) {
  std::vector<char16_t> units = CyrillicUnits();
  std::vector<unsigned char> out(3 * units.size() + 1);
  for (auto _ : state) {
    benchmark::DoNotOptimize(EncodeUtf8Fast(units.data(), units.size(), out.data()));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * units.size()));
}

template <auto Decode>
void DecodeCyrillic(benchmark::State& state) {
  std::string text = Utf8Text(kCyrillic)[0];
  const auto* from = reinterpret_cast<const unsigned char*>(text.data());
  std::vector<char16_t> units(text.size() + 1);
  for (auto _ : state) {
    std::size_t count = 0;
    Decode(from, from + text.size(), units.data(), units.size(), &count);
    benchmark::DoNotOptimize(units.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void BM_DecodeUtf8Plain(benchmark::State& state) { DecodeCyrillic<DecodeUtf8>(state); }
void BM_DecodeUtf8Fast(benchmark::State& state) { DecodeCyrillic<DecodeUtf8Fast>(state); }

// 0: XML lines of 40 to 200 bytes; 1: one line of Cyrillic words; 2: one
// line of ASCII markup.
BENCHMARK(BM_AnsiToUtf8)->ArgName("text")->Arg(kXmlLines)->Arg(kCyrillic)->Arg(kAscii);
BENCHMARK(BM_Utf8ToAnsi)->ArgName("text")->Arg(kXmlLines)->Arg(kCyrillic)->Arg(kAscii);
BENCHMARK(BM_EncodeUtf8Plain);
BENCHMARK(BM_EncodeUtf8Fast);
BENCHMARK(BM_DecodeUtf8Plain);
BENCHMARK(BM_DecodeUtf8Fast);

}  // namespace
}  // namespace vesk::bench

BENCHMARK_MAIN();
