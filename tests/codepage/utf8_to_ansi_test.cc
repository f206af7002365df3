#include "codepage/utf8_to_ansi.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "codepage/ansi_to_utf8.h"
#include "platform/system.h"
#include "tests/support/bytes.h"
#include "tests/support/fake_system.h"

namespace vesk {
namespace {

using testing::Bytes;
using testing::Hex;

std::string Convert(std::string line, System& system = HostSystem()) {
  Utf8ToAnsi converter(system);
  converter.Convert(line);
  return line;
}

const std::string kSmile = Bytes({0xF0, 0x9F, 0x98, 0x80});        // U+1F600
const std::string kEncodedPair = Bytes({0xED, 0xA0, 0xBD, 0xED, 0xB8, 0x80});  // D83D DE00

TEST(Utf8ToAnsi, Cases) {
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"abc", "abc"},
      {"", ""},
      {Bytes({0x41, 0x00, 0x42}), Bytes({0x41, 0x00, 0x42})},
      {Bytes({0xD0, 0x90}), Bytes({0xC0})},
      {Bytes({0xD0, 0x90, 0xD0, 0x91, 0xD0, 0x92}), Bytes({0xC0, 0xC1, 0xC2})},
      {Bytes({0xD1, 0x91}), Bytes({0xB8})},
      {Bytes({0xE2, 0x84, 0x96}), Bytes({0xB9})},
      {Bytes({0xE2, 0x82, 0xAC}), Bytes({0x88})},
      {Bytes({0xE2, 0x80, 0x98}), Bytes({0x91})},
      {Bytes({0xC2, 0x98}), Bytes({0x98})},
      // A malformed stretch costs one '?' and the rest of the line survives.
      {Bytes({0x61, 0xC3, 0x62}), "a?b"},
      {Bytes({0x61, 0x80, 0x62}), "a?b"},
      {Bytes({0x61, 0x80, 0x80, 0x62}), "a??b"},
      {Bytes({0xD0}), "?"},
      {Bytes({0x61, 0xD0}), "a?"},
      {Bytes({0xE2, 0x82}), "?"},
      {Bytes({0xE2, 0x82, 0x41}), "?A"},
      {Bytes({0xD0, 0xD0, 0x90}), Bytes({0x3F, 0xC0})},
      {Bytes({0xF8}), "?"},
      {Bytes({0xFF}), "?"},
      {Bytes({0xF8, 0x80, 0x80}), "???"},
      // windows-1251 letters given by mistake: each stretch one '?'.
      {Bytes({0xCF, 0xF0, 0xE8, 0xE2, 0xE5, 0xF2}), "??????"},
      // Beyond U+FFFF: one character, which windows-1251 lacks.
      {kSmile, "?"},
      {"a" + kSmile + "b", "a?b"},
      {kSmile + Bytes({0xD0, 0x96, 0x20, 0x78}), Bytes({0x3F, 0xC6, 0x20, 0x78})},
      {Bytes({0xF4, 0x8F, 0xBF, 0xBF}), "?"},
      {Bytes({0xF4, 0x90, 0x80, 0x80}), "?"},
      {Bytes({0xF5, 0x80, 0x80, 0x80}), "?"},
      {Bytes({0xF6, 0x80, 0x80, 0x80}), "?"},
      {Bytes({0xF7, 0xBF, 0xBF, 0xBF}), "?"},
      {Bytes({0xF0, 0x9F, 0x98, 0x41}), "?A"},
      // Overlong two- and three-byte forms spell their value.
      {Bytes({0xC1, 0x81}), "A"},
      {Bytes({0xC0, 0x80}), Bytes({0x00})},
      {Bytes({0xC0, 0xAB}), "+"},
      {Bytes({0xE0, 0x81, 0x81}), "A"},
      // Encoded surrogates: a pair is one character, each lone one another.
      {Bytes({0xED, 0xA0, 0x80}), "?"},
      {kEncodedPair, "?"},
      {Bytes({0xED, 0xB8, 0x80, 0xED, 0xA0, 0xBD}), "??"},
      {"x" + kEncodedPair + "y", "x?y"},
      // U+FEFF is not in windows-1251.
      {Bytes({0xEF, 0xBB, 0xBF}), "?"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Hex(Convert(c.in)), Hex(c.out)) << "input " << Hex(c.in);
  }
}

TEST(Utf8ToAnsi, EveryWindows1251ByteComesBack) {
  AnsiToUtf8 to_utf8(HostSystem());
  Utf8ToAnsi to_ansi(HostSystem());
  std::string all;
  for (int b = 0; b < 256; ++b) {
    std::string line(1, static_cast<char>(b));
    to_utf8.Convert(line);
    to_ansi.Convert(line);
    EXPECT_EQ(Hex(line), Hex(std::string(1, static_cast<char>(b))));
    all.push_back(static_cast<char>(b));
  }
  std::string line = all;
  to_utf8.Convert(line);
  to_ansi.Convert(line);
  EXPECT_EQ(Hex(line), Hex(all));
}

TEST(Utf8ToAnsi, LongLineComesBackWhole) {
  std::string original;
  for (std::size_t i = 0; i < 200000; ++i) {
    original.push_back(static_cast<char>((i * 37 + i / 256) & 0xFF));
  }
  std::string line = original;
  AnsiToUtf8(HostSystem()).Convert(line);
  ASSERT_GT(line.size(), 2 * 65536u);
  Utf8ToAnsi(HostSystem()).Convert(line);
  ASSERT_EQ(line.size(), original.size());
  EXPECT_TRUE(line == original);
}

// A character made of two units must give one '?' wherever the line is cut
// into blocks on its way to the system.
TEST(Utf8ToAnsi, PairAcrossTheBlockEdgeStaysOneCharacter) {
  struct Spelling {
    const char* what;
    std::string bytes;
  };
  const Spelling spellings[] = {{"four-byte form", kSmile}, {"encoded pair", kEncodedPair}};
  for (const Spelling& s : spellings) {
    for (std::size_t before = 65530; before <= 65542; ++before) {
      for (const std::string& after : {std::string(), std::string("tail"), Bytes({0xD0, 0x96})}) {
        std::string line = std::string(before, 'a') + s.bytes + after;
        std::string expected = std::string(before, 'a') + "?" + Convert(after);
        std::string got = Convert(line);
        ASSERT_EQ(got.size(), expected.size()) << s.what << " after " << before;
        EXPECT_TRUE(got == expected) << s.what << " after " << before << ": "
                                     << Hex(got.substr(before > 4 ? before - 4 : 0));
      }
    }
  }
}

TEST(Utf8ToAnsi, LoneHighSurrogateAtTheBlockEdgeStaysOneCharacter) {
  const std::string high = Bytes({0xED, 0xA0, 0xBD});
  for (std::size_t before = 65533; before <= 65538; ++before) {
    for (const std::string& after : {std::string(), std::string("b"), high}) {
      std::string line = std::string(before, 'a') + high + after;
      std::string expected = std::string(before, 'a') + "?" + Convert(after);
      EXPECT_TRUE(Convert(line) == expected) << "after " << before << " then " << Hex(after);
    }
  }
}

// The two steps through UTF-16, the plain way, call the system for each
// block of each line.
TEST(Utf8ToAnsi, SystemFailureGivesEmptyLineInTwoSteps) {
  testing::FakeSystem fake;
  struct TwoSteps : Utf8ToAnsi {
    using Utf8ToAnsi::Utf8ToAnsi;
    void Convert(std::string& line) { ConvertInTwoSteps(line); }
  } converter(fake);

  fake.FailNext("WideCharToMultiByte", kErrorInvalidParameter);
  std::string line = Bytes({0x61, 0xD0, 0x96});
  converter.Convert(line);
  EXPECT_EQ(line, "");

  // A failure in the last of a long line's calls leaves nothing of the earlier ones.
  std::string long_line(200000, 'a');
  std::string dry_run = long_line;
  std::size_t before = fake.CallsOf("WideCharToMultiByte").size();
  converter.Convert(dry_run);
  ASSERT_EQ(dry_run, long_line);
  std::size_t calls = fake.CallsOf("WideCharToMultiByte").size() - before;
  ASSERT_GE(calls, 1u);
  fake.FailCall(calls, kErrorInvalidParameter);
  converter.Convert(long_line);
  EXPECT_EQ(long_line, "");

  line = Bytes({0xD0, 0x96});
  converter.Convert(line);
  EXPECT_EQ(Hex(line), Hex(Bytes({0xC6})));
}

// The call is promised room for two bytes a unit, which a code page of two
// bytes a character takes: the most units one round can hand over (a pair
// completed at the end of the block) must find that room in the buffer.
TEST(Utf8ToAnsi, TwoBytesAUnitFitTheRoomPromised) {
  struct TwoByteCodePage : testing::FakeSystem {
    int WideCharToMultiByte(unsigned, const char16_t* units, int count, unsigned char* bytes,
                            int room) override {
      if (room < 2 * count) return 0;
      for (int i = 0; i < count; ++i) {
        bytes[2 * i] = static_cast<unsigned char>(units[i] >> 8);
        bytes[2 * i + 1] = static_cast<unsigned char>(units[i] & 0xFF);
      }
      return 2 * count;
    }
  } fake;
  for (std::size_t before : {65534u, 65535u, 65536u}) {
    std::string expected;
    for (std::size_t i = 0; i < before; ++i) expected += Bytes({0x00, 'a'});
    expected += Bytes({0xD8, 0x3D, 0xDE, 0x00});
    EXPECT_TRUE(Convert(std::string(before, 'a') + kSmile, fake) == expected) << "after " << before;
  }
}

// In one pass the system is asked once for the 256 byte values and their
// characters, and then only for what the code page lacks, in runs; a
// failure there empties its line, a failed question leaves the two steps.
TEST(Utf8ToAnsi, OnePassHandsTheSystemOnlyWhatTheCodePageLacks) {
  testing::FakeSystem fake;
  Utf8ToAnsi converter(fake);
  std::string line = "\xD0\x96 abc \xE2\x80\x94";
  converter.Convert(line);
  EXPECT_EQ(Hex(line), Hex(Bytes({0xC6, ' ', 'a', 'b', 'c', ' ', 0x97})));
  auto calls = fake.CallsOf("WideCharToMultiByte");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].count, 256u);
  EXPECT_EQ(fake.CallsOf("MultiByteToWideChar").size(), 1u);

  // Two runs the code page lacks: a letter, then a pair and a broken form.
  line = "a\xC3\xA9" "b" + kSmile + "\x80" "c";
  converter.Convert(line);
  EXPECT_EQ(line, "a?b??c");
  calls = fake.CallsOf("WideCharToMultiByte");
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[1].count, 1u);
  EXPECT_EQ(calls[2].count, 3u);

  // The second run failing empties the line, and only that line.
  fake.FailCall(2, kErrorInvalidParameter);
  line = "a\xC3\xA9" "b" + kSmile + "\x80" "c";
  converter.Convert(line);
  EXPECT_EQ(line, "");
  line = "\xD0\x96";
  converter.Convert(line);
  EXPECT_EQ(Hex(line), Hex(Bytes({0xC6})));
}

// A short line written straight out takes the characters the code page
// lacks to the system itself, in the runs Convert hands it, and a failure
// there empties the line as it does in Convert.
TEST(Utf8ToAnsi, ShortLineHandsTheSystemTheRunsConvertHandsIt) {
  const std::vector<std::string> lines = {
      "a\xC3\xA9" "b" + kSmile + "\x80" "c",
      "\xCE\xBB\xCF\x8C\xCE\xB3 \xD0\x96\xE2\x80\x94 caf\xC3\xA9",
      kEncodedPair + "x" + kEncodedPair.substr(0, 3),
      std::string(100, 'a') + "\xE6\x9D\xB1" + std::string(100, 'b') + kSmile,
      "\xD0\x96 ends cut \xE2\x82",
  };
  for (const std::string& text : lines) {
    testing::FakeSystem whole_system;
    testing::FakeSystem short_system;
    std::string line = text;
    Utf8ToAnsi(whole_system).Convert(line);
    Utf8ToAnsi converter(short_system);
    std::vector<unsigned char> out(Utf8ToAnsi::ShortRoom(text.size()));
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    const std::optional<std::size_t> made = converter.ConvertShort(bytes, text.size(), out);
    ASSERT_TRUE(made.has_value()) << Hex(text);
    EXPECT_EQ(Hex(std::string(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(*made))), Hex(line));
    const auto whole_calls = whole_system.CallsOf("WideCharToMultiByte");
    const auto short_calls = short_system.CallsOf("WideCharToMultiByte");
    ASSERT_EQ(short_calls.size(), whole_calls.size()) << Hex(text);
    for (std::size_t i = 0; i < whole_calls.size(); ++i) EXPECT_EQ(short_calls[i].count, whole_calls[i].count);

    // The question of the code page has been asked: the next call is the
    // first run's, the one after it the second's.
    for (std::size_t failing = 1; failing < whole_calls.size(); ++failing) {
      short_system.FailCall(failing, kErrorInvalidParameter);
      EXPECT_EQ(converter.ConvertShort(bytes, text.size(), out), std::optional<std::size_t>(0)) << Hex(text);
    }
  }
}

TEST(Utf8ToAnsi, OnePassAfterAFailedQuestionGoesTheTwoSteps) {
  for (const char* question : {"MultiByteToWideChar", "WideCharToMultiByte"}) {
    testing::FakeSystem fake;
    Utf8ToAnsi converter(fake);
    fake.FailNext(question, kErrorInvalidParameter);
    for (const std::string& text : {std::string("\xD0\x96 a"), "b" + kSmile, std::string("c")}) {
      std::string line = text;
      converter.Convert(line);
      // (Held to the fake's own two steps: Wine writes a pair otherwise.)
      testing::FakeSystem reference_system;
      std::string reference = text;
      Utf8ToAnsi(reference_system).ConvertInTwoSteps(reference);
      EXPECT_EQ(Hex(line), Hex(reference)) << question;
    }
    // Each line through the system, after the one question.
    EXPECT_EQ(fake.CallsOf("WideCharToMultiByte").size(), 3u + (question[0] == 'W')) << question;
  }
}

TEST(Utf8ToAnsi, EmptyLineNeverReachesTheSystem) {
  testing::FakeSystem fake;
  EXPECT_EQ(Convert("", fake), "");
  EXPECT_TRUE(fake.CallsOf("WideCharToMultiByte").empty());
}

TEST(Utf8ToAnsi, ConverterServesLineAfterLine) {
  Utf8ToAnsi converter(HostSystem());
  std::string long_line;
  for (int i = 0; i < 70000; ++i) long_line += Bytes({0xD0, 0x96});
  converter.Convert(long_line);
  EXPECT_EQ(long_line, std::string(70000, static_cast<char>(0xC6)));

  // A cut form at the end of one line must not reach into the next.
  std::string cut = Bytes({0x61, 0xE2, 0x82});
  converter.Convert(cut);
  EXPECT_EQ(cut, "a?");
  std::string next = Bytes({0xAC, 0x62});
  converter.Convert(next);
  EXPECT_EQ(next, "?b");
}

}  // namespace
}  // namespace vesk
