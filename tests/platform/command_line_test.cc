/*
 * Feeds SplitCommandLine one table of command lines and compares the item lists it returns with
 * the expected ones. Lines that are awkward to spell as literals, with long runs of control or
 * high bytes, are joined by Cat from the two byte generators. A mismatch prints the row's label
 * and the remaining rows still run.
 */
#include "platform/command_line.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace vesk {
namespace {

struct SplitCase {
  const char* label;
  std::string line;
  std::vector<std::string> items;
};

// Appends the parts in order (one string built by appending throughout).
std::string Cat(std::initializer_list<std::string_view> parts) {
  std::string text;
  for (std::string_view part : parts) text.append(part);
  return text;
}

// Starts at 1, which keeps NUL out, and ends at 32, the blank. The whole run of 32 separators
// between two items must count as one gap and give no empty items.
std::string AllControlBytes() {
  std::string text;
  for (int byte = 1; byte <= 32; ++byte) text.push_back(static_cast<char>(byte));
  return text;
}

// Where char is signed these bytes turn negative (0xC0 becomes -64), so a splitter that compares
// plain char values with the blank would take them for separators.
std::string HighBytes() {
  std::string text;
  for (int byte = 128; byte <= 255; ++byte) text.push_back(static_cast<char>(byte));
  return text;
}

TEST(SplitCommandLine, Table) {
  // Quote marks switch blanks between separator and text and are dropped themselves. An item needs
  // at least one byte: "" alone gives nothing, " " gives one blank, and ab"c d"e gives the single
  // item abc de.
  const SplitCase cases[] = {
      {"empty", "", {}},
      {"only blanks", "   \t ", {}},
      {"name only", "tarvik.exe", {"tarvik.exe"}},
      {"name and two", "tarvik.exe a.xml b.xml", {"tarvik.exe", "a.xml", "b.xml"}},
      {"leading and trailing blanks", "  tarvik a.xml  b.xml \r\n", {"tarvik", "a.xml", "b.xml"}},
      {"quoted name", "\"C:\\Program Files\\tarvik.exe\" a b",
       {"C:\\Program Files\\tarvik.exe", "a", "b"}},
      {"every byte 1..32 separates", Cat({"t", AllControlBytes(), "a", AllControlBytes(), "b"}),
       {"t", "a", "b"}},
      {"bytes 127..255 are ordinary", Cat({"t \x7F", HighBytes(), " b"}), {"t", Cat({"\x7F", HighBytes()}), "b"}},
      {"quoted blanks kept", "t \"my file.xml\" out.xml", {"t", "my file.xml", "out.xml"}},
      {"quoted tab and CR kept", "t \"a\tb\rc\" d", {"t", "a\tb\rc", "d"}},
      {"stretches join into one item", "t ab\"c d\"e", {"t", "abc de"}},
      {"quote in the middle opens a stretch", "t a\"b c\"", {"t", "ab c"}},
      {"two quotes inside an item add nothing", "t ab\"\"cd", {"t", "abcd"}},
      {"two quotes inside a stretch close and reopen", "t \"a\"\"b c\"", {"t", "ab c"}},
      {"empty pair between items skipped", "t a.xml \"\" b.xml", {"t", "a.xml", "b.xml"}},
      {"empty pair first does not end the list", "t \"\" a.xml", {"t", "a.xml"}},
      {"several empty pairs", "t \"\"\"\" \"\" a \"\"", {"t", "a"}},
      {"empty pair before the name", "\"\" t a", {"t", "a"}},
      {"empty pair at an item start joins what follows", "t \"\"ab", {"t", "ab"}},
      {"quoted blank alone is an item", "t \" \" x", {"t", " ", "x"}},
      {"unterminated quote runs to the end", "t a \"b c  d", {"t", "a", "b c  d"}},
      {"unterminated quote after text", "t ab\"c d", {"t", "abc d"}},
      {"lone quote at the end", "t a \"", {"t", "a"}},
      {"cyrillic name in windows-1251", "t \"\xCF\xF0\xE8\xEC\xE5\xF0 1.xml\" \xC2\xFB\xF5\xEE\xE4.xml",
       {"t", "\xCF\xF0\xE8\xEC\xE5\xF0 1.xml", "\xC2\xFB\xF5\xEE\xE4.xml"}},
  };
  for (const SplitCase& c : cases) {
    EXPECT_EQ(SplitCommandLine(c.line), c.items) << c.label;
  }
}

}  // namespace
}  // namespace vesk
