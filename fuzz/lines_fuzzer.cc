// Arbitrary bytes as a whole input file through each tool's frame and rules,
// in-process against the fake system, held against the model, with the full
// 128-byte loads and with reads cut short, as a pipe may give them.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "frame/io_check.h"
#include "frame/messages.h"
#include "frame/tool_frame.h"
#include "tests/support/model.h"
#include "tests/support/fake_system.h"
#include "tools/senvol/rules.h"
#include "tools/tarvik/rules.h"

namespace {

template <typename Rules>
void Check(const char* tool, std::string_view usage, const std::string& input,
           std::uint32_t read_limit, std::string (*model)(const std::string&)) {
  vesk::testing::FakeSystem system;
  system.AddFile("in.xml", input);
  system.SetArguments({"in.xml", "out.xml"});
  if (read_limit != 0) system.LimitReads(read_limit);
  Rules rules(system);
  vesk::SetPendingIo(0);
  int status = vesk::RunTool(system, usage, rules, 0, nullptr);
  const std::string& got = system.Content("out.xml");
  const std::string want = model(input);
  if (status != vesk::kExitSuccess || !system.Boxes().empty() || system.OpenHandles() != 0 ||
      system.OpenSearches() != 0 || got != want) {
    std::fprintf(stderr, "%s, reads of at most %u bytes: status %d, %zu boxes%s%s, %zu open\n%s",
                 tool, read_limit, status, system.Boxes().size(),
                 system.Boxes().empty() ? "" : ": ",
                 system.Boxes().empty() ? "" : system.Boxes().front().c_str(),
                 system.OpenHandles(), model::Difference(got, want).c_str());
    __builtin_trap();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  const std::uint32_t short_reads = 1 + static_cast<std::uint32_t>(size % 127);
  for (std::uint32_t limit : {0u, short_reads}) {
    Check<vesk::tarvik::Rules>("tarvik", vesk::messages::kTarvikUsage, input, limit,
                               model::Tarvik);
  }
  // senvol's rules set up a 64 Ki-unit buffer for each run: one run an input,
  // with short reads for every fourth.
  Check<vesk::senvol::Rules>("senvol", vesk::messages::kSenvolUsage, input,
                             size % 4 == 0 ? short_reads : 0, model::Senvol);
  return 0;
}
