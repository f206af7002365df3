/*
 * Holds the windows-1251 to UTF-8 line converter to a table written out by hand, and then checks
 * how it deals with the system. The table is cut into characters once, and the expected text of a
 * line is built from it byte by byte, so long lines are judged without a second converter. The
 * later tests swap the host system for a fake one that records its calls and can be told to fail
 * one of them. With it they compare the two-step and one-pass ways, count what reaches the system,
 * and check that a failed call in the two steps empties the line.
 */
#include "codepage/ansi_to_utf8.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "platform/system.h"
#include "tests/support/bytes.h"
#include "tests/support/fake_system.h"

namespace vesk {
namespace {

using testing::Bytes;
using testing::Hex;

// Takes the line by value, so the caller's text stays as it was, and makes a new converter each
// time, so nothing carries over between calls.
std::string Convert(std::string line, System& system = HostSystem()) {
  AnsiToUtf8 converter(system);
  converter.Convert(line);
  return line;
}

// What bytes 80 to FF of windows-1251 stand for, written out in table order
// (0x98 is U+0098; A0 is the no-break space, AD the soft hyphen).
constexpr std::string_view kHighHalf =
    "ЂЃ‚ѓ„…†‡€‰Љ‹ЊЌЋЏ"
    "ђ‘’“”•–—" "\xC2\x98" "™љ›њќћџ"
    "\xC2\xA0" "ЎўЈ¤Ґ¦§Ё©Є«¬" "\xC2\xAD" "®Ї"
    "°±Ііґµ¶·ё№є»јЅѕї"
    "АБВГДЕЖЗИЙКЛМНОП"
    "РСТУФХЦЧШЩЪЫЬЭЮЯ"
    "абвгдежзийклмноп"
    "рстуфхцчшщъыьэюя";

// Cuts well-formed UTF-8 into its characters by the length each lead byte announces.
std::vector<std::string> Characters(std::string_view text) {
  std::vector<std::string> out;
  std::size_t at = 0;
  while (at < text.size()) {
    unsigned char lead = static_cast<unsigned char>(text[at]);
    // Only the lead byte is looked at: D0 gives 2, E2 gives 3. A continuation byte taken as a lead
    // would count as 2 and put every later cut out of step, so the text must be well formed.
    std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    out.emplace_back(text.substr(at, length));
    at += length;
  }
  return out;
}

// Bytes below 0x80 stand for themselves; the rest index the table from 0x80, so 0xC0 takes entry
// 64, which is А. The table is cut on the first call and kept.
std::string Expected(unsigned char byte) {
  static const std::vector<std::string> high = Characters(kHighHalf);
  if (byte < 0x80) return std::string(1, static_cast<char>(byte));
  return high.at(byte - 0x80);
}

TEST(AnsiToUtf8, EveryByteGivesItsCharacter) {
  // A character lost or added in the table would shift all the expectations after it, so its
  // length is settled before any byte is compared.
  ASSERT_EQ(Characters(kHighHalf).size(), 128u);
  std::string whole_line;
  std::string whole_expected;
  int three_byte_forms = 0;
  for (int b = 0; b < 256; ++b) {
    unsigned char byte = static_cast<unsigned char>(b);
    std::string got = Convert(std::string(1, static_cast<char>(byte)));
    EXPECT_EQ(Hex(got), Hex(Expected(byte))) << "byte " << Hex(std::string(1, static_cast<char>(byte)));
    if (got.size() == 3) ++three_byte_forms;
    whole_line.push_back(static_cast<char>(byte));
    whole_expected += Expected(byte);
  }
  // Seventeen of these lie in 80 to 9F (eight up to 8F, seven from 91 to 97, then 99 and 9B), and
  // the last is B9, the numero sign. The other high bytes take two bytes each.
  EXPECT_EQ(three_byte_forms, 18);
  EXPECT_EQ(Hex(Convert(whole_line)), Hex(whole_expected));
}

TEST(AnsiToUtf8, Cases) {
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"abc", "abc"},
      {Bytes({0xC0}), Bytes({0xD0, 0x90})},
      {Bytes({0xC0, 0xC1, 0xC2}), Bytes({0xD0, 0x90, 0xD0, 0x91, 0xD0, 0x92})},
      {Bytes({0xA8}), Bytes({0xD0, 0x81})},
      {Bytes({0xB8}), Bytes({0xD1, 0x91})},
      {Bytes({0xFF}), Bytes({0xD1, 0x8F})},
      {Bytes({0xAB}), Bytes({0xC2, 0xAB})},
      {Bytes({0xB9}), Bytes({0xE2, 0x84, 0x96})},
      {Bytes({0x88}), Bytes({0xE2, 0x82, 0xAC})},
      {Bytes({0x97}), Bytes({0xE2, 0x80, 0x94})},
      {Bytes({0x98}), Bytes({0xC2, 0x98})},
      {Bytes({0x41, 0x00, 0x42}), Bytes({0x41, 0x00, 0x42})},
      {Bytes({0x00}), Bytes({0x00})},
      // A mark before the text is read as the three characters it spells.
      {Bytes({0xEF, 0xBB, 0xBF}), Bytes({0xD0, 0xBF, 0xC2, 0xBB, 0xD1, 0x97})},
      {"", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Hex(Convert(c.in)), Hex(c.out)) << "input " << Hex(c.in);
  }
}

TEST(AnsiToUtf8, LinesAroundAndBeyondTheBlockGiveWhatEachByteGives) {
  for (std::size_t length : {65535u, 65536u, 65537u, 131072u, 131073u, 200000u}) {
    std::string line;
    std::string expected;
    for (std::size_t i = 0; i < length; ++i) {
      // As 37 is odd, each full run of 256 bytes holds every value once, and i / 256 starts the
      // next run one value later: i = 0 gives 0, i = 256 gives 1.
      unsigned char byte = static_cast<unsigned char>((i * 37 + i / 256) & 0xFF);
      line.push_back(static_cast<char>(byte));
      expected += Expected(byte);
    }
    std::string got = Convert(line);
    ASSERT_EQ(got.size(), expected.size()) << "length " << length;
    // Compared as a plain truth value, so a mismatch does not print hundreds of kilobytes.
    EXPECT_TRUE(got == expected) << "length " << length;
  }
}

TEST(AnsiToUtf8, ConverterServesLineAfterLine) {
  AnsiToUtf8 converter(HostSystem());
  // Each 0xC0 becomes D0 90, so the line doubles. The short and empty lines that follow must show
  // nothing left over from it in the same converter.
  std::string long_line(100000, static_cast<char>(0xC0));
  converter.Convert(long_line);
  EXPECT_EQ(long_line.size(), 200000u);

  std::string short_line = Bytes({0x61, 0xFF});
  converter.Convert(short_line);
  EXPECT_EQ(Hex(short_line), Hex(Bytes({0x61, 0xD1, 0x8F})));

  std::string empty;
  converter.Convert(empty);
  EXPECT_EQ(empty, "");
}

// The two steps through UTF-16, the plain way, call the system for each
// block of each line.
TEST(AnsiToUtf8, SystemFailureGivesEmptyLineInTwoSteps) {
  testing::FakeSystem fake;
  struct TwoSteps : AnsiToUtf8 {
    using AnsiToUtf8::AnsiToUtf8;
    // Hides the base class's Convert, so the calls on this object below go through the two steps.
    void Convert(std::string& line) { ConvertInTwoSteps(line); }
  } converter(fake);

  fake.FailNext("MultiByteToWideChar", kErrorInvalidParameter);
  std::string line = Bytes({0x61, 0xC0});
  converter.Convert(line);
  EXPECT_EQ(line, "");

  // A failure in the last of a long line's calls leaves nothing of the earlier ones.
  std::string long_line(200000, 'a');
  // The dry run converts an equal line to learn how many calls it takes, whatever the block size.
  // The count is taken as a difference because the fake has already recorded earlier calls.
  std::string dry_run = long_line;
  std::size_t before = fake.CallsOf("MultiByteToWideChar").size();
  converter.Convert(dry_run);
  std::size_t calls = fake.CallsOf("MultiByteToWideChar").size() - before;
  ASSERT_GE(calls, 1u);
  // Counted from here on, so the failure falls on the last call of the next line, when the earlier
  // blocks have already been converted.
  fake.FailCall(calls, kErrorInvalidParameter);
  converter.Convert(long_line);
  EXPECT_EQ(long_line, "");

  // The next line converts as usual.
  line = Bytes({0xC0});
  converter.Convert(line);
  EXPECT_EQ(Hex(line), Hex(Bytes({0xD0, 0x90})));
}

TEST(AnsiToUtf8, EmptyLineNeverReachesTheSystem) {
  testing::FakeSystem fake;
  EXPECT_EQ(Convert("", fake), "");
  EXPECT_TRUE(fake.CallsOf("MultiByteToWideChar").empty());
}

TEST(AnsiToUtf8, LongLineHandsEveryByteToTheSystemOnceInTwoSteps) {
  testing::FakeSystem fake;
  std::string line;
  // 251 does not divide a power of two, so the pattern does not start afresh at such an offset:
  // byte 65536 is 25, not 0.
  for (int i = 0; i < 200000; ++i) line.push_back(static_cast<char>(i % 251));
  std::string two_steps = line;
  AnsiToUtf8(fake).ConvertInTwoSteps(two_steps);
  EXPECT_TRUE(two_steps == Convert(line));
  std::size_t total = 0;
  // The sum does not depend on how the line is cut into blocks. A byte handed over twice would
  // raise it and a skipped one would lower it.
  for (const auto& call : fake.CallsOf("MultiByteToWideChar")) total += call.count;
  EXPECT_EQ(total, line.size());
}

// In one pass the system is asked once, at the first line with text, for
// the 256 byte values; where that fails, every line goes the two steps,
// which give the same bytes.
TEST(AnsiToUtf8, OnePassAsksTheSystemOnceForTheWholeRun) {
  std::string line;
  for (int i = 0; i < 200000; ++i) line.push_back(static_cast<char>(i % 251));
  for (bool question_fails : {false, true}) {
    testing::FakeSystem fake;
    AnsiToUtf8 converter(fake);
    if (question_fails) fake.FailNext("MultiByteToWideChar", kErrorInvalidParameter);
    std::string empty;
    converter.ConvertInOnePass(empty);
    EXPECT_TRUE(fake.CallsOf("MultiByteToWideChar").empty());
    // One converter serves all three texts, so the answer or the failure met at the first must
    // hold for the other two. The reference has a fake of its own, which keeps its calls out of
    // the count below.
    for (const std::string& text : {line, std::string("abc"), Bytes({0xC0, 0xFF})}) {
      std::string converted = text;
      converter.ConvertInOnePass(converted);
      testing::FakeSystem reference_system;
      std::string reference = text;
      AnsiToUtf8(reference_system).ConvertInTwoSteps(reference);
      EXPECT_TRUE(converted == reference) << "after a failed question: " << question_fails;
    }
    const auto calls = fake.CallsOf("MultiByteToWideChar");
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls[0].count, 256u);
    // After a failed question the two steps make further calls of their own, so the total is fixed
    // only where the question succeeded.
    if (!question_fails) {
      EXPECT_EQ(calls.size(), 1u);
    }
  }
}

}  // namespace
}  // namespace vesk
