// Arbitrary bytes as one line through each conversion, held against the
// model: each must give the model's bytes, and windows-1251 must come back
// unchanged through UTF-8. The fast
// encoder is also held to its plain form, unit for unit.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "codec/simd.h"
#include "codec/utf8.h"
#include "codepage/ansi_to_utf8.h"
#include "codepage/utf8_to_ansi.h"
#include "platform/system.h"
#include "tests/support/model.h"

namespace {

std::string LineToUtf8(const std::string& line) {
  static vesk::AnsiToUtf8 converter(vesk::HostSystem());
  std::string copy = line;
  converter.Convert(copy);
  return copy;
}

std::string LineToAnsi(const std::string& line) {
  static vesk::Utf8ToAnsi converter(vesk::HostSystem());
  std::string copy = line;
  converter.Convert(copy);
  return copy;
}

void Expect(const char* what, const std::string& got, const std::string& want) {
  if (got == want) return;
  std::fprintf(stderr, "%s:\n%s", what, model::Difference(got, want).c_str());
  __builtin_trap();
}

// The fast encoder against its plain form, at every SIMD level this
// processor has: the bytes as UTF-16 units.
void CompareWithPlainForms(const std::uint8_t* data, std::size_t size) {
  std::vector<char16_t> units(size / 2);
  for (std::size_t i = 0; i < units.size(); ++i) {
    units[i] = static_cast<char16_t>(data[2 * i] | (data[2 * i + 1] << 8));
  }
  std::string plain(3 * units.size() + 1, '\0');
  plain.resize(vesk::EncodeUtf8(units.data(), units.size(), reinterpret_cast<unsigned char*>(plain.data())));

  const int before = vesk::simd::UseSimdLevel(0);
  for (int level = 0; level <= vesk::simd::MaxSimdLevel(); ++level) {
    vesk::simd::UseSimdLevel(level);
    std::vector<unsigned char> fast(3 * units.size() + 1);
    std::size_t made = vesk::EncodeUtf8Fast(units.data(), units.size(), fast.data());
    if (std::string(reinterpret_cast<const char*>(fast.data()), made) != plain) {
      std::fprintf(stderr, "fast encoder at SIMD level %d differs\n", level);
      __builtin_trap();
    }
  }
  vesk::simd::UseSimdLevel(before);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  CompareWithPlainForms(data, size);
  const std::string line(reinterpret_cast<const char*>(data), size);
  // One input in 32 (64 Ki bytes each are slow) is also pushed behind ASCII so
  // that its third byte stands 0 to 7 places before the 64 Ki edge where the
  // conversions cut a line. ASCII is one character a byte either way, so the
  // model's result is the padding followed by the model's result for the rest.
  std::string pad;
  if (size > 1 && data[0] % 32 == 0) pad.assign(65534 - data[1] % 8, 'x');
  const std::string utf8 = model::AnsiToUtf8(line);
  const std::string ansi = model::Utf8ToAnsi(line);
  Expect("windows-1251 to UTF-8", LineToUtf8(line), utf8);
  Expect("UTF-8 to windows-1251", LineToAnsi(line), ansi);
  Expect("there and back", LineToAnsi(LineToUtf8(line)), line);
  if (!pad.empty()) {
    Expect("windows-1251 to UTF-8 at the block edge", LineToUtf8(pad + line), pad + utf8);
    Expect("UTF-8 to windows-1251 at the block edge", LineToAnsi(pad + line), pad + ansi);
  }
  return 0;
}
