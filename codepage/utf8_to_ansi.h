// A line from UTF-8 to the ANSI code page.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "codec/code_page_utf8.h"
#include "codepage/write_short.h"
#include "frame/line_file.h"
#include "platform/system.h"

namespace vesk {

class Utf8ToAnsi {
 public:
  explicit Utf8ToAnsi(System& system) : system_(system) {}

  // Replaces the line by its form in the ANSI code page, where each
  // character the code page lacks becomes the system's default character;
  // empty when the system cannot encode it. In one pass where the system's
  // code page has one byte a character (it is asked at the first line), the
  // characters it lacks written by the system; through UTF-16 otherwise.
  void Convert(std::string& line);

  // The line's form written to `output` as one line, straight into its
  // buffer; false, with nothing written, where the line is longer than
  // kShortLine, the output does not lend the room, or ConvertShort does not
  // serve.
  // (Inline: it runs for nearly every line.)
  bool WriteInto(const unsigned char* bytes, std::size_t count, LineFile& output) {
    return WriteShort(*this, bytes, count, output);
  }

  // The form of `count` bytes into `out`, which needs ShortRoom(count)
  // bytes: its size, the same bytes as Convert gives, with the same calls of
  // the system for the characters the index lacks. Nothing, with nothing of
  // use written, where the one pass does not serve, `out` is smaller or
  // the system's bytes for them would not fit.
  static constexpr std::size_t ShortRoom(std::size_t count) { return count + kCodePageSlack; }
  // (Inline, the made size apart: an optional built out of line came back
  // through memory, a byte stored and eight loaded, which stalled each line.)
  std::optional<std::size_t> ConvertShort(const unsigned char* bytes, std::size_t count,
                                          std::span<unsigned char> out) {
    std::size_t made;
    if (!MakeShort(bytes, count, out, &made)) return std::nullopt;
    return made;
  }

  // The same through UTF-16 always, the system writing every unit: the
  // plain way, which the one pass must match byte for byte.
  void ConvertInTwoSteps(std::string& line);

  // The one pass with at most `room` units a call for the system (at least
  // four), for tests that cut its rounds short (the two steps where the
  // system's code page rules it out). False where the system fails; the
  // line is then left half done.
  bool ConvertInOnePass(std::string& line, std::size_t room);

 private:
  class ShortRuns;

  // Whether the one pass serves, the system asked at the first call.
  bool OnePass() { return way_ == Way::kOnePass || (way_ == Way::kNotAsked && AskOnce()); }
  bool AskOnce();

  // ConvertShort: false for nothing, else the size in *made.
  bool MakeShort(const unsigned char* bytes, std::size_t count, std::span<unsigned char> out,
                 std::size_t* made);

  // Room for the units of each round and for what the system makes of them.
  // (Inline: it runs for each run the index lacks, and mostly finds the room
  // there.)
  void Reserve(std::size_t units) {
    if (units_.size() < units || bytes_.size() < 2 * units) Grow(units);
  }
  void Grow(std::size_t units);

  // The run from `from` on that the index lacks, as at most `room` units
  // behind the *count held back from the round before, through the system
  // into bytes_: returns the count of bytes it made (0 or less where it
  // failed) and sets *next where the run ends; a high surrogate that may
  // want its partner from the next round stays back in *count.
  int SystemRun(const unsigned char* from, const unsigned char* to, std::size_t room, std::size_t* count,
                const unsigned char** next);

  System& system_;
  enum class Way { kNotAsked, kOnePass, kTwoSteps } way_ = Way::kNotAsked;
  std::unique_ptr<CodePageIndex> index_;
  std::vector<char16_t> units_;
  std::vector<unsigned char> bytes_;
};

}  // namespace vesk
