// Arbitrary bytes as one line through the one-pass conversions, held against
// the two steps through UTF-16 with the same system: as windows-1251 to
// UTF-8, and as UTF-8 back, at every SIMD level this processor has; the plain
// kernels beside the fast ones. The first byte also picks how many units go
// to the system at a time, so that a surrogate falls at the end of a round.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "codec/code_page_utf8.h"
#include "codec/simd.h"
#include "codepage/ansi_to_utf8.h"
#include "codepage/utf8_to_ansi.h"
#include "frame/system.h"
#include "tests/support/model.h"
#include "tests/support/one_pass.h"

namespace {

using vesk::testing::OnePassBack;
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
  forward.Convert(utf8);
  std::string ansi = line;
  back.Convert(ansi);
  const std::size_t room = size == 0 ? 4 : 4 + data[0] % 64;

  const int before = vesk::simd::UseSimdLevel(0);
  for (int level = 0; level <= vesk::simd::MaxSimdLevel(); ++level) {
    vesk::simd::UseSimdLevel(level);
    Expect("to UTF-8, plain", level, OnePassForward<vesk::CodePageToUtf8>(tables.forms, line), utf8);
    Expect("to UTF-8, fast", level, OnePassForward<vesk::CodePageToUtf8Fast>(tables.forms, line), utf8);
    Expect("back, plain", level,
           OnePassBack<vesk::Utf8ToCodePage>(vesk::HostSystem(), *tables.index, line, room), ansi);
    Expect("back, fast", level,
           OnePassBack<vesk::Utf8ToCodePageFast>(vesk::HostSystem(), *tables.index, line, room), ansi);
  }
  vesk::simd::UseSimdLevel(before);
  return 0;
}
