// Arbitrary bytes as one line through each conversion, held against the
// model and against each other: every implementation in kImplementations
// must give the model's bytes, and windows-1251 must come back unchanged
// through UTF-8. A faster implementation joins the table beside the one
// that exists and is then held to the same bytes.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "codepage/ansi_to_utf8.h"
#include "codepage/utf8_to_ansi.h"
#include "frame/system.h"
#include "model.h"

namespace {

struct Implementation {
  const char* name;
  std::string (*to_utf8)(const std::string&);
  std::string (*to_ansi)(const std::string&);
};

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

const Implementation kImplementations[] = {
    {"line conversions", LineToUtf8, LineToAnsi},
};

void Expect(const char* what, const Implementation& impl, const std::string& got,
            const std::string& want) {
  if (got == want) return;
  std::fprintf(stderr, "%s, %s:\n%s", impl.name, what, model::Difference(got, want).c_str());
  __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string line(reinterpret_cast<const char*>(data), size);
  // One input in 32 (64 Ki bytes each are slow) is also pushed behind ASCII so
  // that its third byte stands 0 to 7 places before the 64 Ki edge where the
  // conversions cut a line. ASCII is one character a byte either way, so the
  // model's result is the padding followed by the model's result for the rest.
  std::string pad;
  if (size > 1 && data[0] % 32 == 0) pad.assign(65534 - data[1] % 8, 'x');
  const std::string utf8 = model::AnsiToUtf8(line);
  const std::string ansi = model::Utf8ToAnsi(line);
  for (const Implementation& impl : kImplementations) {
    Expect("windows-1251 to UTF-8", impl, impl.to_utf8(line), utf8);
    Expect("UTF-8 to windows-1251", impl, impl.to_ansi(line), ansi);
    Expect("there and back", impl, impl.to_ansi(impl.to_utf8(line)), line);
    if (!pad.empty()) {
      Expect("windows-1251 to UTF-8 at the block edge", impl, impl.to_utf8(pad + line),
             pad + utf8);
      Expect("UTF-8 to windows-1251 at the block edge", impl, impl.to_ansi(pad + line),
             pad + ansi);
    }
  }
  return 0;
}
