// Arbitrary bytes as one line through the one-pass conversions, held against
// the two steps through UTF-16 with the same system: as windows-1251 to
// UTF-8, and as UTF-8 back, at every SIMD level this processor has, whole
// and as a short line written straight out; the plain kernels beside the
// fast ones, also going on behind the runs the code page lacks. The first
// byte also picks how many units go to the system at a time on the way
// back, so that a surrogate falls at the end of a round.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "codec/code_page_utf8.h"
#include "codec/simd.h"
#include "codepage/ansi_to_utf8.h"
#include "codepage/block.h"
#include "codepage/utf8_to_ansi.h"
#include "platform/system.h"
#include "tests/support/model.h"
#include "tests/support/one_pass.h"

namespace {

using vesk::testing::OnePassForward;

void Expect(const char* what, int level, const std::string& got, const std::string& want) {
  if (got == want) return;
  std::fprintf(stderr, "%s at SIMD level %d:\n%s", what, level, model::Difference(got, want).c_str());
  __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const vesk::testing::OnePassTables tables(vesk::HostSystem());
  if (!tables.made) __builtin_trap();
  static vesk::AnsiToUtf8 forward(vesk::HostSystem());
  static vesk::Utf8ToAnsi back(vesk::HostSystem());
  const std::string line(reinterpret_cast<const char*>(data), size);
  std::string utf8 = line;
  forward.ConvertInTwoSteps(utf8);
  std::string ansi = line;
  back.ConvertInTwoSteps(ansi);
  const std::size_t room = size == 0 ? 4 : 4 + data[0] % 64;

  const int before = vesk::simd::UseSimdLevel(0);
  for (int level = 0; level <= vesk::simd::MaxSimdLevel(); ++level) {
    vesk::simd::UseSimdLevel(level);
    Expect("to UTF-8, plain", level, OnePassForward<vesk::CodePageToUtf8>(tables.forms, line), utf8);
    Expect("to UTF-8, fast", level, OnePassForward<vesk::CodePageToUtf8Fast>(tables.forms, line), utf8);
    std::string converted = line;
    forward.ConvertInOnePass(converted);
    Expect("to UTF-8, converter", level, converted, utf8);
    converted = line;
    if (!back.ConvertInOnePass(converted, room)) converted = "(failed)";
    Expect("back, converter", level, converted, ansi);
    converted = line;
    back.Convert(converted);
    Expect("back, converter in rounds of a block", level, converted, ansi);
    // A short line straight into the room of the write buffer, both ways;
    // the way back may leave a line to the converter.
    if (size <= vesk::kShortLine) {
      const auto* bytes = reinterpret_cast<const unsigned char*>(line.data());
      std::vector<unsigned char> room(vesk::AnsiToUtf8::ShortRoom(size));
      const std::optional<std::size_t> made = forward.ConvertShort(bytes, size, room);
      Expect("to UTF-8, short", level, made ? std::string(room.begin(), room.begin() + *made) : "(none)", utf8);
      room.assign(vesk::Utf8ToAnsi::ShortRoom(size), 0);
      const std::optional<std::size_t> back_made = back.ConvertShort(bytes, size, room);
      if (back_made) Expect("back, short", level, std::string(room.begin(), room.begin() + *back_made), ansi);
    }
    // The plain kernel beside the fast one, to where each stops.
    std::string plain(size + vesk::kCodePageSlack, '\0'), fast = plain;
    auto* p = reinterpret_cast<unsigned char*>(plain.data());
    auto* q = reinterpret_cast<unsigned char*>(fast.data());
    const auto* from = reinterpret_cast<const unsigned char*>(line.data());
    const unsigned char* plain_stop = vesk::Utf8ToCodePage(*tables.index, from, from + size, &p);
    const unsigned char* fast_stop = vesk::Utf8ToCodePageFast(*tables.index, from, from + size, &q);
    plain.resize(static_cast<std::size_t>(p - reinterpret_cast<unsigned char*>(plain.data())));
    fast.resize(static_cast<std::size_t>(q - reinterpret_cast<unsigned char*>(fast.data())));
    if (plain_stop != fast_stop) Expect("back, where the kernels stop", level, "elsewhere", "here");
    Expect("back, kernels", level, fast, plain);
    // And going on behind each run the index lacks, a run failing now and
    // then.
    const int failing = size == 0 ? 0 : data[size - 1] % 4;
    vesk::testing::CountedRuns plain_runs(*tables.index, failing), fast_runs(*tables.index, failing);
    plain.assign(size + vesk::kCodePageSlack, '\0');
    fast = plain;
    p = reinterpret_cast<unsigned char*>(plain.data());
    q = reinterpret_cast<unsigned char*>(fast.data());
    const unsigned char* plain_end = vesk::testing::PlainWithRuns(*tables.index, from, from + size, &p, plain_runs);
    const unsigned char* fast_end = vesk::Utf8ToCodePageFast(*tables.index, from, from + size, &q, fast_runs);
    if (plain_end != fast_end) Expect("back with runs, where the kernels end", level, "elsewhere", "here");
    if (plain_end != nullptr) {
      plain.resize(static_cast<std::size_t>(p - reinterpret_cast<unsigned char*>(plain.data())));
      fast.resize(static_cast<std::size_t>(q - reinterpret_cast<unsigned char*>(fast.data())));
      Expect("back with runs, kernels", level, fast, plain);
    }
  }
  vesk::simd::UseSimdLevel(before);
  return 0;
}
