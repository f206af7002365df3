// The fast encoder must give exactly what the plain one gives: on every
// unit, on random mixes of every kind, and at every offset within its
// eight- and sixteen-wide rounds. And whole
// lines far longer than a conversion block come out as the plain functions
// make them, also where a block edge falls inside a character.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "codec/utf8.h"
#include "codepage/ansi_to_utf8.h"
#include "codepage/block.h"
#include "codepage/utf8_to_ansi.h"
#include "codec/simd.h"
#include "tests/support/cp1251_oracle.h"
#include "tests/support/fake_system.h"
#include "tests/support/simd_levels.h"

namespace vesk {
namespace {

std::string PlainUtf8(const std::vector<char16_t>& units) {
  std::string out(3 * units.size() + 1, '\0');
  out.resize(EncodeUtf8(units.data(), units.size(), reinterpret_cast<unsigned char*>(out.data())));
  return out;
}

// The fast encoder into room of exactly three bytes a unit and one, with a
// guard behind it that must stay untouched.
std::string FastUtf8(const std::vector<char16_t>& units) {
  const std::size_t room = 3 * units.size() + 1;
  std::vector<unsigned char> out(room + 32, 0xA5);
  std::size_t size = EncodeUtf8Fast(units.data(), units.size(), out.data());
  for (std::size_t i = room; i < out.size(); ++i) {
    EXPECT_EQ(out[i], 0xA5) << "written past the room at " << i;
  }
  return std::string(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(size));
}

struct Decoded {
  std::vector<char16_t> units;
  std::size_t stopped_at;
  bool operator==(const Decoded&) const = default;
};

template <auto Decode>
Decoded DecodeWith(const std::string& text, std::size_t room) {
  const auto* from = reinterpret_cast<const unsigned char*>(text.data());
  std::vector<char16_t> units(room, 0xBEEF);
  std::size_t count = 0;
  const unsigned char* stop = Decode(from, from + text.size(), units.data(), room, &count);
  units.resize(count);
  return {units, static_cast<std::size_t>(stop - from)};
}

Decoded PlainDecode(const std::string& text, std::size_t room) {
  return DecodeWith<DecodeUtf8>(text, room);
}

// Units of every class the encoder tells apart: ASCII, two-byte, three-byte
// (with surrogates among them), weighted towards what real text holds.
char16_t RandomUnit(std::mt19937& random) {
  switch (random() % 8) {
    case 0: case 1: case 2: return static_cast<char16_t>(random() % 0x80);
    case 3: case 4: return static_cast<char16_t>(0x410 + random() % 0x40);
    case 5: return static_cast<char16_t>(0x80 + random() % 0x780);
    case 6: return static_cast<char16_t>(0xD800 + random() % 0x800);
    default: return static_cast<char16_t>(0x800 + random() % 0xF800);
  }
}

// Bytes of every kind the decoder tells apart: ASCII, well-formed forms of
// one to four bytes, lone continuation bytes, cut-short forms, F8 to FF.
std::string RandomUtf8(std::mt19937& random, std::size_t pieces) {
  static const char* const kPieces[] = {
      "a", " ", "<tag>", "\x00", "\xD0\x90", "\xD1\x8F", "\xC2\xAB", "\xC0\x80", "\xC1\x81",
      "\xE2\x80\x94", "\xE2\x84\x96", "\xED\xA0\xBD", "\xF0\x9F\x98\x80", "\xF4\x90\x80\x80",
      "\x80", "\xBF", "\xD0", "\xE2\x82", "\xF0\x9F\x98", "\xF8", "\xFF", ("\xC3" "b")};
  std::string text;
  for (std::size_t i = 0; i < pieces; ++i) {
    std::size_t pick = random() % (sizeof kPieces / sizeof kPieces[0]);
    // Long runs of ASCII and of Cyrillic letters, as in real text, reach the
    // sixteen-wide rounds.
    std::size_t repeat = random() % 4 == 0 ? 1 + random() % 20 : 1;
    for (std::size_t r = 0; r < repeat; ++r) {
      text.append(kPieces[pick], pick == 3 ? 1 : std::char_traits<char>::length(kPieces[pick]));
    }
  }
  return text;
}

using FastPathTest = testing::EachSimdLevel;
using FastEncoderTest = FastPathTest;

TEST_P(FastEncoderTest, EveryUnitAtEveryOffsetOfARound) {
  // Each unit value at each of eight places behind ASCII, and behind
  // two-byte letters, alone and as part of longer runs.
  std::vector<char16_t> units;
  for (unsigned u = 0; u < 0x10000; ++u) {
    for (char16_t filler : {u'a', u'\u0416'}) {
      for (std::size_t offset : {0, 3, 7, 8, 15}) {
        units.assign(offset, filler);
        units.push_back(static_cast<char16_t>(u));
        units.resize(offset + 1 + (u % 11), filler);
        ASSERT_EQ(FastUtf8(units), PlainUtf8(units)) << "unit " << u << " at " << offset;
      }
    }
  }
}

TEST_P(FastEncoderTest, AllWindows1251Characters) {
  const auto& all = testing::oracle::Windows1251();
  std::vector<char16_t> units(all.begin(), all.end());
  EXPECT_EQ(FastUtf8(units), PlainUtf8(units));
  std::reverse(units.begin(), units.end());
  EXPECT_EQ(FastUtf8(units), PlainUtf8(units));
}

TEST_P(FastEncoderTest, RandomMixesOfEveryLength) {
  std::mt19937 random(1251);
  for (int trial = 0; trial < 20000; ++trial) {
    std::vector<char16_t> units(random() % 70);
    for (char16_t& unit : units) unit = RandomUnit(random);
    ASSERT_EQ(FastUtf8(units), PlainUtf8(units)) << "trial " << trial;
  }
}

// The plain way of a whole line: all bytes through the table, each unit by
// itself into UTF-8.
std::string PlainLineToUtf8(const std::string& line) {
  std::vector<char16_t> units;
  for (unsigned char byte : line) units.push_back(testing::oracle::ToUnicode(byte));
  return PlainUtf8(units);
}

// The plain way back: the whole line decoded at once, then every unit by
// the table, '?' for what windows-1251 lacks, a surrogate pair as one.
std::string PlainLineToAnsi(const std::string& line) {
  Decoded decoded = PlainDecode(line, line.size() + 1);
  return testing::oracle::FromUnits(std::u16string(decoded.units.begin(), decoded.units.end()));
}

class LongLineTest : public FastPathTest {
 protected:
  testing::FakeSystem system_;
  AnsiToUtf8 to_utf8_{system_};
  Utf8ToAnsi to_ansi_{system_};
};

TEST_P(LongLineTest, AnsiLinesAroundAndFarBeyondTheBlock) {
  std::mt19937 random(3);
  for (std::size_t size : {kConversionBlock - 1, kConversionBlock, kConversionBlock + 1, 3 * kConversionBlock + 17}) {
    std::string line(size, '\0');
    for (char& byte : line) byte = static_cast<char>(random() % 4 ? 0xC0 + random() % 64 : random() % 256);
    std::string converted = line;
    to_utf8_.Convert(converted);
    ASSERT_EQ(converted, PlainLineToUtf8(line)) << size << " bytes";
  }
}

TEST_P(LongLineTest, Utf8LinesWithACharacterAcrossEachBlockEdge) {
  // The kConversionBlock-th unit ends a block; put a two-byte letter, a three-byte
  // sign, a surrogate pair and a cut-short form right there, and then do it
  // again well beyond.
  const std::string kAcross[] = {"\xD0\x96", "\xE2\x80\x94", "\xF0\x9F\x98\x80", "\xED\xA0\xBD\xED\xB8\x80",
                                 "\xE2\x82", "\x80"};
  for (const std::string& piece : kAcross) {
    for (std::size_t before : {kConversionBlock - 2, kConversionBlock - 1, kConversionBlock}) {
      std::string line(before, 'a');
      line += piece;
      line.append(kConversionBlock - 3, 'b');
      line += piece;
      line += "\xD0\xAF end";
      std::string converted = line;
      to_ansi_.Convert(converted);
      ASSERT_EQ(converted, PlainLineToAnsi(line)) << before << " bytes before the piece";
    }
  }
}

TEST_P(LongLineTest, RandomUtf8LinesOfManyBlocks) {
  std::mt19937 random(5);
  for (int trial = 0; trial < 4; ++trial) {
    std::string line = RandomUtf8(random, 60000);
    std::string converted = line;
    to_ansi_.Convert(converted);
    ASSERT_EQ(converted, PlainLineToAnsi(line)) << "trial " << trial;
  }
}

INSTANTIATE_TEST_SUITE_P(EachPath, FastEncoderTest, testing::SimdLevels(), testing::SimdLevelName);
INSTANTIATE_TEST_SUITE_P(EachPath, LongLineTest, testing::SimdLevels(), testing::SimdLevelName);

}  // namespace
}  // namespace vesk
