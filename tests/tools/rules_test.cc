#include <gtest/gtest.h>

#include <cstdio>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "frame/system.h"
#include "tests/support/bytes.h"
#include "tests/support/texts.h"
#include "tools/senvol/rules.h"
#include "tools/tarvik/rules.h"

namespace vesk {
namespace {

using testing::Bytes;
using testing::Hex;
using testing::kMark;

// "Жук" in windows-1251 and in UTF-8.
const std::string kBeetle1251 = Bytes({0xC6, 0xF3, 0xEA});
const std::string kBeetleUtf8 = Bytes({0xD0, 0x96, 0xD1, 0x83, 0xD0, 0xBA});

// Later lines of a windows-1251 file and their UTF-8 form.
struct LaterLine {
  std::string ansi;
  std::string utf8;
};
const LaterLine kLaterLines[] = {
    {"<a>" + kBeetle1251 + "</a>", "<a>" + kBeetleUtf8 + "</a>"},
    {"", ""},
    {Bytes({0x41, 0x00, 0x98, 0xB9}), Bytes({0x41, 0x00, 0xC2, 0x98, 0xE2, 0x84, 0x96})},
    {kMark, Bytes({0xD0, 0xBF, 0xC2, 0xBB, 0xD1, 0x97})},
    // Only the first line is rewritten.
    {"<b encoding=\"windows-1251\"/>", "<b encoding=\"windows-1251\"/>"},
};

// A tarvik run: the first line gives `out`, and every later line comes out
// converted or, when the first line did not declare windows-1251, as read.
void ExpectTarvikRun(const std::string& first, const std::string& out, bool converting) {
  tarvik::Rules rules(HostSystem());
  std::string line = first;
  rules.FirstLine(line);
  EXPECT_EQ(Hex(line), Hex(out)) << "first line " << first;
  for (const LaterLine& later : kLaterLines) {
    line = later.ansi;
    rules.Line(line);
    EXPECT_EQ(Hex(line), Hex(converting ? later.utf8 : later.ansi)) << "after " << first;
  }
}

TEST(TarvikRules, DeclarationFoundConvertsTheFile) {
  struct Case {
    std::string first;
    std::string out;
  };
  const Case cases[] = {
      {"<?xml version=\"1.0\" encoding=\"windows-1251\"?>",
       kMark + "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"},
      // The whole document on one line: only the first occurrence is replaced.
      {"<?xml encoding=\"windows-1251\"?><a>" + kBeetle1251 + "</a><b encoding=\"windows-1251\"/>",
       kMark + "<?xml encoding=\"UTF-8\"?><a>" + kBeetleUtf8 + "</a><b encoding=\"windows-1251\"/>"},
      {"encoding=\"windows-1251\"", kMark + "encoding=\"UTF-8\""},
      // A mark in front of the declaration is windows-1251 text like any other.
      {kMark + "<?xml encoding=\"windows-1251\"?>",
       kMark + Bytes({0xD0, 0xBF, 0xC2, 0xBB, 0xD1, 0x97}) + "<?xml encoding=\"UTF-8\"?>"},
      {Bytes({0x98, 0x00}) + "encoding=\"windows-1251\"" + kMark,
       kMark + Bytes({0xC2, 0x98, 0x00}) + "encoding=\"UTF-8\"" +
           Bytes({0xD0, 0xBF, 0xC2, 0xBB, 0xD1, 0x97})},
  };
  for (const Case& c : cases) ExpectTarvikRun(c.first, c.out, true);
}

TEST(TarvikRules, DeclarationNotFoundCopiesTheFile) {
  struct Case {
    std::string first;
    std::string out;
  };
  const Case cases[] = {
      {"<?xml version=\"1.0\" encoding='windows-1251'?>",
       kMark + "<?xml version=\"1.0\" encoding='windows-1251'?>"},
      {"<?xml encoding=\"WINDOWS-1251\"?>", kMark + "<?xml encoding=\"WINDOWS-1251\"?>"},
      {"<?xml encoding=\"Windows-1251\"?>", kMark + "<?xml encoding=\"Windows-1251\"?>"},
      {"<?xml encoding = \"windows-1251\"?>", kMark + "<?xml encoding = \"windows-1251\"?>"},
      {"<?xml encoding=\"windows-1251?>", kMark + "<?xml encoding=\"windows-1251?>"},
      // The declaration stands on the second line, which no one searches.
      {"<?xml version=\"1.0\"?>", kMark + "<?xml version=\"1.0\"?>"},
      {"", kMark},
      {"<a>" + kBeetle1251, kMark + "<a>" + kBeetle1251},
      // Already UTF-8 with its mark: unchanged.
      {kMark + "<?xml encoding=\"UTF-8\"?>", kMark + "<?xml encoding=\"UTF-8\"?>"},
      {kMark, kMark},
      // A mark further in, or a cut one in front, is no mark in front.
      {"<a>" + kMark, kMark + "<a>" + kMark},
      {Bytes({0xEF, 0xBB}) + "<a>", kMark + Bytes({0xEF, 0xBB}) + "<a>"},
      {Bytes({0xEF, 0xBB}), kMark + Bytes({0xEF, 0xBB})},
  };
  for (const Case& c : cases) ExpectTarvikRun(c.first, c.out, false);
}

TEST(TarvikRules, EachRunDecidesAfresh) {
  tarvik::Rules rules(HostSystem());
  std::string line = "encoding=\"windows-1251\"";
  rules.FirstLine(line);
  line = "<?xml version=\"1.0\"?>";
  rules.FirstLine(line);
  line = kBeetle1251;
  rules.Line(line);
  EXPECT_EQ(Hex(line), Hex(kBeetle1251));
}

TEST(SenvolRules, FirstLine) {
  struct Case {
    std::string first;
    std::string out;
  };
  const Case cases[] = {
      {kMark + "<?xml version=\"1.0\" encoding=\"UTF-8\"?>",
       "<?xml version=\"1.0\" encoding=\"windows-1251\"?>"},
      {"<?xml version=\"1.0\" encoding=\"UTF-8\"?>",
       "<?xml version=\"1.0\" encoding=\"windows-1251\"?>"},
      {"<?xml encoding=\"UTF-8\"?><a>" + kBeetleUtf8 + "</a><b encoding=\"UTF-8\"/>",
       "<?xml encoding=\"windows-1251\"?><a>" + kBeetle1251 + "</a><b encoding=\"UTF-8\"/>"},
      // Converted, not rewritten.
      {"<?xml encoding=\"utf-8\"?>" + kBeetleUtf8, "<?xml encoding=\"utf-8\"?>" + kBeetle1251},
      {"<?xml encoding='UTF-8'?>", "<?xml encoding='UTF-8'?>"},
      {"", ""},
      {kMark, ""},
      // Only the mark at the very start is dropped; another goes through the conversion.
      {kMark + kMark + "<a/>", "?<a/>"},
      {"<a/>" + kMark, "<a/>?"},
      // Shorter than the mark: never a mark, and a cut form for the decoder.
      {Bytes({0xEF, 0xBB}), "?"},
      {Bytes({0xEF}), "?"},
      {Bytes({0xEF, 0xBB, 0x3C}), "?<"},
      // Conversion comes first: an overlong quote becomes part of the declaration.
      {std::string("encoding=") + Bytes({0xC0, 0xA2}) + "UTF-8\"", "encoding=\"windows-1251\""},
      // A malformed stretch costs one '?' and leaves the declaration to be found.
      {"<?xml encoding=\"UTF-8\"?>" + Bytes({0xC3}) + "x" + Bytes({0xF0, 0x9F, 0x98, 0x80}),
       "<?xml encoding=\"windows-1251\"?>?x?"},
      {Bytes({0x80}) + "encoding=\"UTF-8\"", "?encoding=\"windows-1251\""},
  };
  for (const Case& c : cases) {
    senvol::Rules rules(HostSystem());
    std::string line = c.first;
    rules.FirstLine(line);
    EXPECT_EQ(Hex(line), Hex(c.out)) << "first line " << Hex(c.first);
  }
}

TEST(SenvolRules, LaterLinesAreConvertedOnly) {
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"<a>" + kBeetleUtf8 + "</a>", "<a>" + kBeetle1251 + "</a>"},
      {"", ""},
      {kMark + "<a/>", "?<a/>"},
      {"<b encoding=\"UTF-8\"/>", "<b encoding=\"UTF-8\"/>"},
      {Bytes({0x61, 0xC3, 0x62}), "a?b"},
      {Bytes({0x61, 0xF0, 0x9F, 0x98, 0x80, 0x62}), "a?b"},
      {Bytes({0x41, 0x00, 0xC2, 0x98}), Bytes({0x41, 0x00, 0x98})},
  };
  senvol::Rules rules(HostSystem());
  std::string line = kMark + "<?xml encoding=\"UTF-8\"?>";
  rules.FirstLine(line);
  for (const Case& c : cases) {
    line = c.in;
    rules.Line(line);
    EXPECT_EQ(Hex(line), Hex(c.out)) << "line " << Hex(c.in);
  }
}

}  // namespace
}  // namespace vesk
