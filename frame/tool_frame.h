// The run that both tools share: check the two names, open the input and the
// output, pass the first line and every further line through the tool's
// rules, report the first failure in the error box, close both files.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "frame/line_file.h"
#include "platform/system.h"

namespace vesk {

inline constexpr std::string_view kBoxCaption = "vesk";

// Exit status of a run.
inline constexpr int kExitSuccess = 0;
inline constexpr int kExitFailure = 1;

class LineRules {
 public:
  virtual ~LineRules() = default;
  // Each replaces the current line in place.
  virtual void FirstLine(std::string& line) = 0;
  virtual void Line(std::string& line) = 0;
  // A further line, read whole from the input's buffer or gathered, its
  // result written to the output; false, writing nothing, to have it
  // passed to Line (in the current line) and written from there.
  virtual bool LineInto(const unsigned char*, std::size_t, LineFile&) { return false; }
};

// One run; returns the exit status: kExitFailure once a failure was reported.
int RunTool(System& system, std::string_view usage, LineRules& rules, int argc, char** argv);

}  // namespace vesk
