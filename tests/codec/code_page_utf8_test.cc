// The one-pass conversions between the code page and UTF-8 must give what the
// two steps through UTF-16 give, byte for byte: over every byte value and
// every UTF-16 unit in every form, surrogate pairs, lone surrogates and
// broken forms, at every SIMD level, with the tables made from the host
// system's own answer (windows-1251 on POSIX, Windows' own under Wine) and
// from the fake's. The plain kernels are held to the fast ones also for code
// pages unlike windows-1251.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "codec/code_page_utf8.h"
#include "codepage/block.h"
#include "codepage/ansi_to_utf8.h"
#include "codepage/utf8_to_ansi.h"
#include "platform/system.h"
#include "tests/support/fake_system.h"
#include "tests/support/one_pass.h"
#include "tests/support/simd_levels.h"

namespace vesk {
namespace {

using testing::OnePassForward;
using Tables = testing::OnePassTables;

const unsigned char* Bytes(const std::string& text) { return testing::TextBytes(text); }

std::string TwoStepForward(System& system, std::string line) {
  AnsiToUtf8(system).ConvertInTwoSteps(line);
  return line;
}

std::string TwoStepBack(System& system, std::string text) {
  Utf8ToAnsi(system).ConvertInTwoSteps(text);
  return text;
}

// The converter's one pass back, `room` units a call at most.
std::string OnePassBack(System& system, std::string text, std::size_t room) {
  if (!Utf8ToAnsi(system).ConvertInOnePass(text, room)) return "(failed)";
  return text;
}

std::string Hex(const std::string& bytes) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string hex;
  for (unsigned char b : bytes) {
    hex += kDigits[b >> 4];
    hex += kDigits[b & 15];
    hex += ' ';
  }
  return hex;
}

// Each check runs with the host's tables and the fake's, each system also
// doing the two steps; a fresh fake now and then, since it logs every call.
class OnePassTest : public testing::EachSimdLevel {
 protected:
  template <typename Check>
  void WithEachSystem(Check check) {
    check(HostSystem(), host_);
    testing::FakeSystem fake;
    check(fake, fake_);
  }

  // The fake logs every call: a fresh one now and then keeps the log short.
  static void Forget(System& system) {
    auto* fake = dynamic_cast<testing::FakeSystem*>(&system);
    if (fake != nullptr && fake->CountedCalls() > 50000) *fake = testing::FakeSystem();
  }

  // Every way forward against the two steps through `system`: both
  // kernels, and the converter.
  static void ExpectForward(System& system, const Tables& tables, const std::string& line) {
    Forget(system);
    const std::string want = TwoStepForward(system, line);
    ASSERT_EQ(OnePassForward<CodePageToUtf8>(tables.forms, line), want) << "plain, line " << Hex(line);
    ASSERT_EQ(OnePassForward<CodePageToUtf8Fast>(tables.forms, line), want) << "fast, line " << Hex(line);
    std::string converted = line;
    AnsiToUtf8(system).ConvertInOnePass(converted);
    ASSERT_EQ(converted, want) << "converter, line " << Hex(line);
  }

  // The converter's way back against the two steps through `system`, in
  // rounds of a few units for the system and of many. (The plain kernel is
  // held to the fast one below.)
  static void ExpectBack(System& system, const Tables&, const std::string& text) {
    Forget(system);
    const std::string want = TwoStepBack(system, text);
    for (std::size_t room : {4, 64}) {
      ASSERT_EQ(Hex(OnePassBack(system, text, room)), Hex(want)) << "room " << room << ", text " << Hex(text);
    }
    std::string converted = text;
    Utf8ToAnsi(system).Convert(converted);
    ASSERT_EQ(Hex(converted), Hex(want)) << "converter, text " << Hex(text);
    // Written straight out, where the room lent is all the line gets.
    if (text.size() <= kShortLine) {
      std::vector<unsigned char> out(Utf8ToAnsi::ShortRoom(text.size()));
      const std::optional<std::size_t> made = Utf8ToAnsi(system).ConvertShort(Bytes(text), text.size(), out);
      ASSERT_TRUE(made.has_value()) << "short, text " << Hex(text);
      ASSERT_EQ(Hex(std::string(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(*made))), Hex(want))
          << "short, text " << Hex(text);
    }
  }

  void SetUp() override {
    testing::EachSimdLevel::SetUp();
    ASSERT_TRUE(host_.made);
    ASSERT_TRUE(fake_.made);
  }

  testing::FakeSystem table_fake_;
  Tables host_{HostSystem()};
  Tables fake_{table_fake_};
};

// ASCII, Cyrillic letters, or the two mixed: what stands around a byte or a
// form, long enough to fill SIMD rounds (up to 64 bytes) before and behind
// it.
const std::string& Filler(int kind, bool utf8) {
  static const std::string kMixedAnsi = "a\xE6 b\xC0\xFF-\xB8\xAB." "abcdefgh\xE0\xE1\xE2\xE3\xE4\xE5\xE6\xE7\xE8\xE9"
                                       "0123456789 \xC0\xC1";
  static const std::string kAnsi[] = {std::string(80, 'x'), std::string(80, '\xE6'), kMixedAnsi + kMixedAnsi};
  static const std::string kMixedUtf8 =
      "a\xD0\xB6 b\xD0\x90\xD1\x8F-\xD1\x91\xC2\xAB.\xE2\x80\x94xyz\xD0\x96\xD0\x96 "
      "0123456789 \xD0\x90\xD0\x91 tail";
  static const std::string kUtf8[] = {std::string(80, 'x'),
                                      [] {
                                        std::string s;
                                        for (int i = 0; i < 40; ++i) s += "\xD0\xB6";
                                        return s;
                                      }(),
                                      kMixedUtf8 + kMixedUtf8};
  return utf8 ? kUtf8[kind] : kAnsi[kind];
}

TEST_P(OnePassTest, EveryByteValueAtEveryPlaceOfARound) {
  WithEachSystem([](System& system, const Tables& tables) {
    for (unsigned b = 0; b < 256; ++b) {
      for (int kind = 0; kind < 3; ++kind) {
        for (std::size_t offset = 0; offset <= 67; ++offset) {
          std::string line = Filler(kind, false).substr(0, offset);
          line += static_cast<char>(b);
          line += Filler((kind + 1) % 3, false).substr(0, (b + offset) % 37);
          ExpectForward(system, tables, line);
        }
      }
    }
  });
}

TEST_P(OnePassTest, AllBytesTogetherAndLinesAcrossTheBlockEdge) {
  WithEachSystem([](System& system, const Tables& tables) {
    std::string all;
    for (unsigned b = 0; b < 256; ++b) all += static_cast<char>(b);
    ExpectForward(system, tables, all);
    std::reverse(all.begin(), all.end());
    ExpectForward(system, tables, all);
    // Longer than a block of the two steps, the edge falling on every byte.
    std::string tail;
    for (int i = 0; i < 300; ++i) tail += all;
    ExpectForward(system, tables, std::string(65530, 'q') + tail);
    std::mt19937 random(1251);
    for (int trial = 0; trial < 3000; ++trial) {
      std::string line(random() % 120, '\0');
      for (char& c : line) c = static_cast<char>(random() % 3 ? 0xC0 + random() % 64 : random() % 256);
      ExpectForward(system, tables, line);
    }
  });
}

// A unit's UTF-8 forms: the shortest one, and for small values the overlong
// ones that the lenient decoder also takes.
std::vector<std::string> FormsOf(unsigned u) {
  auto three = [](unsigned v) {
    return std::string{static_cast<char>(0xE0 | (v >> 12)), static_cast<char>(0x80 | ((v >> 6) & 0x3F)),
                       static_cast<char>(0x80 | (v & 0x3F))};
  };
  auto two = [](unsigned v) {
    return std::string{static_cast<char>(0xC0 | (v >> 6)), static_cast<char>(0x80 | (v & 0x3F))};
  };
  std::vector<std::string> forms;
  if (u < 0x80) forms.push_back(std::string(1, static_cast<char>(u)));
  if (u < 0x800) forms.push_back(two(u));
  forms.push_back(three(u));
  return forms;
}

TEST_P(OnePassTest, EveryUnitInEveryFormAloneAndAmongOthers) {
  WithEachSystem([](System& system, const Tables& tables) {
    for (unsigned u = 0; u < 0x10000; ++u) {
      for (const std::string& form : FormsOf(u)) ExpectBack(system, tables, form);
    }
    // Runs of 32 neighbours, each behind a piece of filler of its own
    // length: lone high and low surrogates next to each other, pairs, and
    // characters the code page lacks beside ones it holds.
    for (unsigned first = 0; first < 0x10000; first += 32) {
      for (std::size_t which = 0; which < 3; ++which) {
        std::string text;
        for (unsigned u = first; u < first + 32; ++u) {
          const std::vector<std::string> forms = FormsOf(u);
          text += Filler(static_cast<int>(u % 3), true).substr(0, (u * 7) % 19);
          text += forms[std::min(which, forms.size() - 1)];
        }
        ExpectBack(system, tables, text);
      }
    }
  });
}

TEST_P(OnePassTest, PairsLoneSurrogatesAndBrokenFormsAtEveryPlace) {
  static const char* const kCases[] = {
      "\xF0\x9F\x98\x80",                  // a character beyond U+FFFF
      "\xF4\x8F\xBF\xBF",                  // the last one
      "\xF4\x90\x80\x80",                  // beyond U+10FFFF: U+FFFD
      "\xED\xA0\xBD\xED\xB8\x80",          // a pair spelt as two surrogates
      "\xED\xA0\xBD",                      // a lone high surrogate (before what follows)
      "\xED\xA0\xBD\xD0\x96",              // a high surrogate before a letter
      "\xED\xA0\xBD\xF0\x9F\x98\x80",      // before a pair
      "\xED\xB8\x80",                      // a lone low surrogate
      "\xED\xB8\x80\xED\xA0\xBD",          // low then high
      "\xD0\x96\xED\xB8\x80",              // a low surrogate behind a letter
      "\xEF\xBB\xBF",                      // U+FEFF
      "\xC3\xA9\xC3\xA0\xC5\x93",          // letters windows-1251 lacks
      "\xE2\x80\x94\xE2\x84\x96\xE2\x82\xAC",  // dash, No., euro
      ("\xC3" "b"), "\xD0", "\xE2\x82", "\xF0\x9F\x98", "\x80", "\xBF", "\xF8", "\xFF", "\x80\x80",
      "\xC0\x80", "\xC1\x81", "\xE0\x80\x80", "\xF0\x80\x80\x80", "\xF7\xBF\xBF\xBF",
  };
  WithEachSystem([](System& system, const Tables& tables) {
    for (const char* piece : kCases) {
      for (int kind = 0; kind < 3; ++kind) {
        for (std::size_t offset = 0; offset <= 68; ++offset) {
          std::string text = Filler(kind, true).substr(0, offset) + piece;
          ExpectBack(system, tables, text);
          ExpectBack(system, tables, text + Filler((kind + 1) % 3, true).substr(0, 20));
          ExpectBack(system, tables, text + piece + piece);
        }
      }
    }
  });
}

// Texts of every kind of piece, one-pass against two steps.
std::string RandomUtf8(std::mt19937& random, std::size_t pieces) {
  static const char* const kPieces[] = {
      "a", " ", "<tag>", "\x00", "\xD0\x90", "\xD1\x8F", "\xD0\x81", "\xC2\xAB", "\xC0\x80", "\xC1\x81",
      "\xC3\xA9", "\xE2\x80\x94", "\xE2\x84\x96", "\xE4\xB8\xAD", "\xED\xA0\xBD", "\xED\xB8\x80",
      "\xF0\x9F\x98\x80", "\xF4\x90\x80\x80", "\x80", "\xBF", "\xD0", "\xE2\x82", "\xF0\x9F\x98",
      "\xF8", "\xFF", ("\xC3" "b")};
  std::string text;
  for (std::size_t i = 0; i < pieces; ++i) {
    const std::size_t pick = random() % (sizeof kPieces / sizeof kPieces[0]);
    const std::size_t repeat = random() % 4 == 0 ? 1 + random() % 20 : 1;
    for (std::size_t r = 0; r < repeat; ++r) {
      text.append(kPieces[pick], pick == 3 ? 1 : std::char_traits<char>::length(kPieces[pick]));
    }
  }
  return text;
}

TEST_P(OnePassTest, RandomMixesOfEveryForm) {
  WithEachSystem([](System& system, const Tables& tables) {
    std::mt19937 random(8);
    for (int trial = 0; trial < 10000; ++trial) ExpectBack(system, tables, RandomUtf8(random, random() % 50));
  });
}

// The fast kernel back against the plain one over `text`: where each stops,
// what each writes, round after round past what the index lacks.
void ExpectKernelsAgree(const CodePageIndex& index, const std::string& text, const std::string& what) {
  std::vector<unsigned char> plain(text.size() + kCodePageSlack), fast(text.size() + kCodePageSlack);
  const unsigned char* from = Bytes(text);
  const unsigned char* to = from + text.size();
  while (true) {
    unsigned char* p = plain.data();
    unsigned char* q = fast.data();
    const unsigned char* plain_stop = Utf8ToCodePage(index, from, to, &p);
    const unsigned char* fast_stop = Utf8ToCodePageFast(index, from, to, &q);
    ASSERT_EQ(fast_stop - from, plain_stop - from) << what << ", text " << Hex(text);
    ASSERT_EQ(q - fast.data(), p - plain.data()) << what << ", text " << Hex(text);
    ASSERT_TRUE(std::equal(plain.data(), p, fast.data())) << what << ", text " << Hex(text);
    if (plain_stop == to) break;
    std::vector<char16_t> units_left(8);
    std::size_t count = 0;
    from = Utf8Unheld(index, plain_stop, to, units_left.data(), units_left.size(), &count);
    ASSERT_GT(from, plain_stop);
  }
  // Going on behind each run the index lacks, and stopping where one fails.
  from = Bytes(text);
  for (int failing : {0, 1, 2}) {
    testing::CountedRuns plain_runs(index, failing), fast_runs(index, failing);
    unsigned char* p = plain.data();
    unsigned char* q = fast.data();
    const unsigned char* plain_end = testing::PlainWithRuns(index, from, to, &p, plain_runs);
    const unsigned char* fast_end = Utf8ToCodePageFast(index, from, to, &q, fast_runs);
    ASSERT_EQ(fast_end, plain_end) << what << ", failing " << failing << ", text " << Hex(text);
    if (plain_end == nullptr) continue;
    ASSERT_EQ(q - fast.data(), p - plain.data()) << what << ", text " << Hex(text);
    ASSERT_TRUE(std::equal(plain.data(), p, fast.data())) << what << ", text " << Hex(text);
  }
}

// Code pages unlike windows-1251 (other letters, rows in no order, bytes
// below 80 that are no ASCII, characters twice): the fast kernels must still
// give what the plain ones give.
TEST_P(OnePassTest, FastKernelsMatchThePlainOnesOnOtherCodePages) {
  std::mt19937 random(437);
  for (int trial = 0; trial < 300; ++trial) {
    char16_t units[256];
    const bool ascii = trial % 4 != 0;
    const unsigned letters = 0x100 + random() % 0x700;
    for (unsigned b = 0; b < 256; ++b) {
      switch (random() % 6) {
        case 0: units[b] = static_cast<char16_t>(random() % 0x10000); break;
        case 1: units[b] = static_cast<char16_t>(0x80 + random() % 0x780); break;
        default: units[b] = static_cast<char16_t>(letters + b); break;
      }
      if (ascii && b < 0x80) units[b] = static_cast<char16_t>(b);
    }
    if (trial % 3 == 0) units[0xF0] = units[0xE0];  // one character for two bytes
    // The system's bytes back: each byte itself, but for a few it would
    // write otherwise.
    unsigned char back[256];
    for (unsigned b = 0; b < 256; ++b) back[b] = static_cast<unsigned char>(random() % 17 ? b : random() % 256);
    CodePageForms forms;
    MakeCodePageForms(units, &forms);
    const CodePageIndex index(units, back);
    for (int line = 0; line < 40; ++line) {
      std::string bytes(random() % 100, '\0');
      for (char& c : bytes) c = static_cast<char>(random() % 256);
      const std::string utf8 = OnePassForward<CodePageToUtf8>(forms, bytes);
      ASSERT_EQ(OnePassForward<CodePageToUtf8Fast>(forms, bytes), utf8) << "trial " << trial;
      // Back over that UTF-8 and over broken mixes: the same bytes, stopping
      // at the same place.
      for (const std::string& text : {utf8, RandomUtf8(random, random() % 30)}) {
        ASSERT_NO_FATAL_FAILURE(ExpectKernelsAgree(index, text, "trial " + std::to_string(trial)));
      }
    }
  }
}

// Code pages that fill every place of the 64-byte steps' groups, the last
// three-byte one too (which windows-1251 leaves free), those of three bytes
// with one lead byte but in the last place, or with two mixed: each of
// their characters at every place of a step, and three-byte forms they
// lack, each with the lead of one group and the second byte of another.
TEST_P(OnePassTest, EveryGroupOfFormsFilled) {
  // Bytes 80 to BF by eight: the first character of each eight, in four
  // groups of three bytes (E2 80, E2 82, E2 84, E3 81) and one of two.
  const char16_t kOneLead[8] = {0x2010, 0x2018, 0x20A8, 0x2110, 0x3041, 0x3049, 0x00A0, 0x00A8};
  const char16_t kMixed[8] = {0x3041, 0x3049, 0x20A8, 0x2110, 0x2010, 0x2018, 0x00A0, 0x00A8};
  for (const char16_t* eights : {kOneLead, kMixed}) {
    char16_t units[256];
    unsigned char back[256];
    for (unsigned b = 0; b < 256; ++b) {
      units[b] = static_cast<char16_t>(b < 0x80 ? b : b >= 0xC0 ? 0x410 + (b - 0xC0) : eights[(b - 0x80) / 8] + b % 8);
      back[b] = static_cast<unsigned char>(b);
    }
    CodePageForms forms;
    MakeCodePageForms(units, &forms);
    const CodePageIndex index(units, back);
    ASSERT_TRUE(index.groups().usable);
    ASSERT_NE(index.groups().lead[2 * CodePageIndex::kGroups - 1], 0);
    std::string all;
    for (unsigned b = 0x80; b < 256; ++b) all += static_cast<char>(b);
    const std::string utf8 = OnePassForward<CodePageToUtf8>(forms, all) + "\xE3\x81\x80 \xE3\x82\xA8 \xE2\x81\x81 x";
    for (std::size_t shift = 0; shift <= 66; ++shift) {
      ASSERT_NO_FATAL_FAILURE(
          ExpectKernelsAgree(index, std::string(shift, 'x') + utf8, "shift " + std::to_string(shift)));
    }
  }
}

// Code pages whose C0 to FF are 64 characters in order, as the letters of a
// Cyrillic one are, the steps making them by arithmetic: at other places of
// the two-byte range or reaching past it, with Yo and yo among 80 to BF, at
// other places or missing; lines of letters with other bytes now and then,
// one or a few to a step of 32 and at its edges.
TEST_P(OnePassTest, LettersInOrderOnOtherCodePages) {
  std::mt19937 random(866);
  for (int trial = 0; trial < 200; ++trial) {
    char16_t units[256];
    const unsigned first = trial % 5 == 0 ? 0x7C1 + random() % 0x40 : 0x80 + random() % 0x741;
    for (unsigned b = 0; b < 256; ++b) {
      units[b] = static_cast<char16_t>(b < 0x80 ? b : b >= 0xC0 ? first + (b - 0xC0) : random() % 0x10000);
    }
    if (trial % 7 == 0) units[random() % 0x80] = 0x2014;  // bytes below 80 that are no ASCII
    if (trial % 3 != 0) units[0x80 + random() % 0x40] = 0x0401;
    if (trial % 4 != 0) units[0x80 + random() % 0x40] = 0x0451;
    CodePageForms forms;
    MakeCodePageForms(units, &forms);
    for (int line = 0; line < 60; ++line) {
      // Now and then an other byte, more of them in some lines.
      const unsigned others = 1u + random() % (line % 3 == 0 ? 4 : 40);
      std::string bytes(random() % 130, '\0');
      for (char& c : bytes) {
        const unsigned pick = static_cast<unsigned>(random());
        const unsigned ascii_or_letter = pick / 64 % 3 == 0 ? pick / 256 % 0x80 : 0xC0 + pick / 256 % 0x40;
        c = static_cast<char>(pick % others == 0 ? 0x80 + pick / 64 % 0x40 : ascii_or_letter);
      }
      ASSERT_EQ(Hex(OnePassForward<CodePageToUtf8Fast>(forms, bytes)),
                Hex(OnePassForward<CodePageToUtf8>(forms, bytes)))
          << "trial " << trial << ", line " << Hex(bytes);
    }
  }
}

// Bytes that are neither ASCII nor letters among letters, one or two to a
// step of 32 and their neighbours: the forms of two bytes and of three
// before an ASCII byte, which the steps make in place, and what they leave
// to other ways (three before a letter, before another such byte, at a
// step's last byte or the line's), at every place and every distance.
TEST_P(OnePassTest, OtherBytesAmongLettersAtEveryPlaceAndDistance) {
  static const char* const kPieces[] = {
      "\x97 ", "\x85.", ("\xB9" "7"), "\x88<",  // dash, dots, No., euro: three bytes, ASCII behind
      "\xAB", "\xA0", "\x80",                  // a quote, a space, Dje: two bytes
      "\x84\xC0", "\x93\x97", "\x96",          // three bytes before a letter, another, or the end
      "\x98",                                  // a byte the code page lacks
  };
  WithEachSystem([](System&, const Tables& tables) {
    // Letters at both ends of both lead bytes, Yo, yo and now and then a
    // blank.
    std::string letters;
    while (letters.size() < 80) letters += "\xC0\xEF\xF0\xFF\xE6 \xB8\xA8\xE0\xC1\xFEq";
    for (const char* first : kPieces) {
      for (const char* second : kPieces) {
        for (std::size_t at = 0; at <= 40; ++at) {
          for (std::size_t gap = 0; gap <= 34; ++gap) {
            std::string line = letters.substr(0, at) + first + letters.substr(0, gap) + second;
            for (std::size_t tail : {std::size_t{0}, (at * 7 + gap) % 40}) {
              const std::string text = line + letters.substr(0, tail);
              ASSERT_EQ(Hex(OnePassForward<CodePageToUtf8Fast>(tables.forms, text)),
                        Hex(OnePassForward<CodePageToUtf8>(tables.forms, text)))
                  << "line " << Hex(text);
            }
          }
        }
      }
    }
  });
}

// Each kind of form the steps take apart, at every place of texts of every
// length up to three 32-byte steps, among Cyrillic letters or ASCII: across
// a step's edge, in its last bytes, as the text's last bytes and cut short
// by its end.
TEST_P(OnePassTest, EachKindOfFormAtEveryPlaceOfEveryLength) {
  static const char* const kForms[] = {
      "\xD0\x90", "\xD0\xBF", "\xD1\x80", "\xD1\x8F",  // the letters at each end of both leads
      "\xD0\x81", "\xD1\x91", "\xC2\xAB", "\xC2\xA0", "\xD2\x90",  // Yo, yo, a quote, a space, Ghe
      "\xE2\x80\x94", "\xE2\x80\xA6", "\xE2\x84\x96", "\xE2\x82\xAC",  // dash, dots, No., euro
      "\xC3\xA9", "\xE4\xB8\xAD", "\xF0\x9F\x98\x80", "\xED\xA0\xBD",  // what windows-1251 lacks
      "\xC0\x80", "\xE0\x80\x80", "\xD0", "\xE2\x80", "\x80", "\xFF",   // overlong and broken forms
  };
  WithEachSystem([](System&, const Tables& tables) {
    for (const char* form : kForms) {
      const std::size_t size = std::char_traits<char>::length(form);
      for (bool letters : {true, false}) {
        // Filler of `bytes` bytes: letters, one ASCII byte first where the
        // count is odd.
        auto filler = [letters](std::size_t bytes) {
          if (!letters) return std::string(bytes, 'x');
          std::string text(bytes % 2, ' ');
          while (text.size() < bytes) text += "\xD0\xB6";
          return text;
        };
        for (std::size_t length = size; length <= 100; ++length) {
          for (std::size_t at = 0; at + size <= length; ++at) {
            const std::string text = filler(at) + form + filler(length - at - size);
            ASSERT_NO_FATAL_FAILURE(ExpectKernelsAgree(*tables.index, text, "at " + std::to_string(at)));
          }
        }
      }
    }
  });
}

// The scalar way back takes a run of letters eight bytes a word only where
// the run's lead bytes differ in their last two bits alone: windows-1251's
// letters (leads D0 and D1) and a run within one lead byte, not a run across
// leads D3 and D4 nor a code page whose bytes below 80 are no ASCII. Each
// way it must give what the plain way gives, every letter at both places of
// a word's pair, behind ASCII and at a text's end, and every other
// two-byte form. Beside the run the words take the first character held in
// the sixteen below it and in the sixteen above (Yo and yo), each at every
// place of a word, and no neighbour of theirs.
TEST_P(OnePassTest, LetterWordsWhereTheRunsLeadsShareTheirHighBits) {
  WithEachSystem([](System&, const Tables& tables) { EXPECT_TRUE(tables.index->run_words().usable); });
  struct Case {
    unsigned first;  // the character of byte C0, the run's first
    bool ascii;
    bool usable;
    unsigned below;  // the characters of bytes A8 and B8 (0: a three-byte one)
    unsigned above;
  };
  for (const Case c : {Case{0x410, true, true, 0x401, 0x451}, Case{0x410, true, true, 0x40F, 0x45F},
                       Case{0x410, true, true, 0x3FF, 0x460}, Case{0x0C0, true, true, 0xBF, 0x100},
                       Case{0x0C0, true, true, 0xB0, 0}, Case{0x7C0, true, true, 0x7BA, 0},
                       Case{0x4F0, true, false, 0, 0}, Case{0x410, false, false, 0x401, 0x451}}) {
    char16_t units[256];
    unsigned char back[256];
    for (unsigned b = 0; b < 256; ++b) {
      units[b] = static_cast<char16_t>(b < 0x80 ? b : b < 0xC0 ? 0x2000 + 3 * b : c.first + (b - 0xC0));
      back[b] = static_cast<unsigned char>(b);
    }
    if (!c.ascii) units[0x41] = 0x2014;
    if (c.below != 0) units[0xA8] = static_cast<char16_t>(c.below);
    if (c.above != 0) units[0xB8] = static_cast<char16_t>(c.above);
    const CodePageIndex index(units, back);
    ASSERT_EQ(index.run_words().usable, c.usable) << "run from " << c.first;
    std::string letters;
    for (unsigned b = 0xC0; b < 0x100; ++b) {
      const unsigned u = units[b];
      letters += static_cast<char>(0xC0 | (u >> 6));
      letters += static_cast<char>(0x80 | (u & 0x3F));
    }
    // The two beside the run between letters, a letter or two apart, so
    // that each falls at every place of a word, and at a text's end.
    const std::string below = FormsOf(units[0xA8])[0];
    const std::string above = FormsOf(units[0xB8])[0];
    std::string mixed;
    for (unsigned k = 0; k < 64; ++k) {
      mixed += letters.substr(2 * k, 2);
      if (k % 3 == 0) mixed += below;
      if (k % 5 == 1) mixed += above + " ";
    }
    // And every two-byte form, most of them neighbours the run must not take.
    std::string forms;
    for (unsigned u = 0x80; u < 0x800; ++u) forms += FormsOf(u)[0];
    for (const std::string& text : {letters, "x" + letters, "ab " + letters + " c", letters + "\xD0", forms, mixed,
                                    "x" + mixed + below, "ab" + mixed + above}) {
      ASSERT_NO_FATAL_FAILURE(ExpectKernelsAgree(index, text, "run from " + std::to_string(c.first)));
    }
  }
}

// Where a step ends inside a form, the next begins at that form: two forms
// each near the end of a 64-byte step, the second step's end moved by the
// first, and text of each length behind them.
TEST_P(OnePassTest, FormsWaitingAtTheEndsOfTwoStepsInARow) {
  static const char* const kForms[] = {"\xD0\x90", "\xE2\x80\x94", "\xE2\x84\x96", "\xE4\xB8\xAD", "\xD0"};
  WithEachSystem([](System&, const Tables& tables) {
    for (const char* first : kForms) {
      for (const char* second : kForms) {
        for (std::size_t at = 59; at <= 64; ++at) {
          for (std::size_t next = at + 57; next <= at + 67; ++next) {
            for (std::size_t behind : {0, 1, 2, 3, 70}) {
              std::string text(at, 'x');
              text += first;
              while (text.size() + 1 < next) text += "\xD1\x8F";
              text.resize(next, ' ');
              text += second;
              text += std::string(behind, 'y');
              ASSERT_NO_FATAL_FAILURE(ExpectKernelsAgree(*tables.index, text, "at " + std::to_string(at)));
            }
          }
        }
      }
    }
  });
}

INSTANTIATE_TEST_SUITE_P(EachPath, OnePassTest, testing::SimdLevels(), testing::SimdLevelName);

}  // namespace
}  // namespace vesk
