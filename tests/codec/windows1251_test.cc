// The windows-1251 stand-in for the code-page calls: the plain forms and the
// fast ones that work eight at a time must answer exactly as the published
// table does, at every offset of the rounds, for every unit, and with
// surrogates and tight room.
#include "codec/windows1251.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "tests/support/cp1251_oracle.h"
#include "tests/support/simd_levels.h"

namespace vesk {
namespace {

using Decoder = void (*)(const unsigned char*, int, char16_t*);
using Encoder = int (*)(const char16_t*, int, unsigned char*, int);

// Each test holds both forms to the table; the fast one at each SIMD level
// too (the decoder's sixteen-wide step takes SSSE3 and its thirty-two-wide
// one AVX2, the encoder's sixteen-wide one AVX2; the eight-wide ones are the
// compiler's vectors).
class Cp1251Test : public testing::EachSimdLevel {
 protected:
  template <typename Check>
  void BothForms(Check check) {
    {
      SCOPED_TRACE("plain");
      check(cp1251::Decode, cp1251::Encode);
    }
    SCOPED_TRACE("fast");
    check(cp1251::DecodeFast, cp1251::EncodeFast);
  }
};

std::vector<char16_t> ToUnits(Decoder decode, const std::vector<unsigned char>& bytes) {
  std::vector<char16_t> units(bytes.size() + 8, 0xBEEF);
  decode(bytes.data(), static_cast<int>(bytes.size()), units.data());
  for (std::size_t i = bytes.size(); i < units.size(); ++i) EXPECT_EQ(units[i], 0xBEEF);
  units.resize(bytes.size());
  return units;
}

std::string TableBytes(const std::vector<char16_t>& units) {
  return testing::oracle::FromUnits(std::u16string(units.begin(), units.end()));
}

// The bytes written, nothing beyond `room`; "<too small>" for a refusal.
std::string ToBytes(Encoder encode, const std::vector<char16_t>& units, int room) {
  std::vector<unsigned char> bytes(static_cast<std::size_t>(room) + 16, 0xA5);
  int made = encode(units.data(), static_cast<int>(units.size()), bytes.data(), room);
  for (std::size_t i = static_cast<std::size_t>(room); i < bytes.size(); ++i) EXPECT_EQ(bytes[i], 0xA5);
  if (made < 0) return "<too small>";
  return std::string(bytes.begin(), bytes.begin() + made);
}

TEST_P(Cp1251Test, EveryByteAtEveryOffsetDecodesByTheTable) {
  BothForms([](Decoder decode, Encoder) {
    for (std::size_t size : {1, 7, 8, 9, 15, 16, 17, 23, 31, 32, 33, 40, 63, 64, 65}) {
      for (std::size_t at = 0; at < size; ++at) {
        for (int byte = 0; byte < 256; ++byte) {
          std::vector<unsigned char> bytes(size, 0xE0);  // а
          bytes[at] = static_cast<unsigned char>(byte);
          bytes[size - 1 - at] = static_cast<unsigned char>(255 - byte);
          std::vector<char16_t> units = ToUnits(decode, bytes);
          for (std::size_t i = 0; i < size; ++i) {
            ASSERT_EQ(units[i], testing::oracle::ToUnicode(bytes[i])) << "byte " << byte << " size " << size;
          }
        }
      }
    }
  });
}

TEST_P(Cp1251Test, EveryUnitAtEveryOffsetEncodesByTheTable) {
  BothForms([](Decoder, Encoder encode) {
    for (unsigned u = 0; u < 0x10000; ++u) {
      for (std::size_t at : {0, 5, 7, 8, 13, 16, 21, 31}) {
        std::vector<char16_t> units(at + 1 + (u % 9), u'\u0436');
        units[at] = static_cast<char16_t>(u);
        int room = 2 * static_cast<int>(units.size());
        ASSERT_EQ(ToBytes(encode, units, room), TableBytes(units)) << "unit " << u << " at " << at;
      }
    }
  });
}

TEST_P(Cp1251Test, RandomUnitsWithSurrogatesEncodeByTheTable) {
  BothForms([](Decoder, Encoder encode) {
    std::mt19937 random(1251);
    for (int trial = 0; trial < 20000; ++trial) {
      std::vector<char16_t> units(1 + random() % 50);
      for (char16_t& unit : units) {
        switch (random() % 6) {
          case 0: unit = static_cast<char16_t>(random() % 0x80); break;
          case 1: case 2: unit = static_cast<char16_t>(0x410 + random() % 0x40); break;
          case 3: unit = testing::oracle::ToUnicode(static_cast<unsigned char>(random())); break;
          case 4: unit = static_cast<char16_t>(0xD800 + random() % 0x800); break;
          default: unit = static_cast<char16_t>(random()); break;
        }
      }
      int room = 2 * static_cast<int>(units.size());
      ASSERT_EQ(ToBytes(encode, units, room), TableBytes(units)) << "trial " << trial;
    }
  });
}

TEST_P(Cp1251Test, TooLittleRoomFailsWithoutWritingBeyondIt) {
  BothForms([](Decoder, Encoder encode) {
    std::vector<char16_t> units(20, u'\u0416');
    EXPECT_EQ(ToBytes(encode, units, 20).size(), 20u);
    for (int room : {0, 7, 8, 12, 19}) {
      EXPECT_EQ(ToBytes(encode, units, room), "<too small>") << "room " << room;
    }
    // A few units, as a run the caller's index lacks comes: a pair makes one
    // byte, so the room can be short of the count and still do.
    struct Case {
      std::vector<char16_t> units;
      int room;
      std::string made;
    } cases[] = {
        {{u'\u0416', u'\u0416', u'\u0416'}, 3, "\xC6\xC6\xC6"},
        {{u'\u0416', u'\u0416', u'\u0416'}, 2, "<too small>"},
        {{u'\u0416'}, 0, "<too small>"},
        {{0xD83D, 0xDE00, u'a'}, 2, "?a"},
        {{0xD83D, 0xDE00, u'a'}, 1, "<too small>"},
        {{0xD83D, 0xDE00, 0xD83D, 0xDE00, 0x4E2D}, 3, "???"},
        {{0xD83D, 0xDE00, 0xD83D, 0xDE00, 0x4E2D}, 2, "<too small>"},
        {{0xDE00, 0xD83D, u'a'}, 3, "??a"},
        {{0xDE00, 0xD83D, u'a'}, 2, "<too small>"},
    };
    for (const Case& c : cases) {
      EXPECT_EQ(ToBytes(encode, c.units, c.room), c.made) << c.units.size() << " units, room " << c.room;
    }
  });
}

INSTANTIATE_TEST_SUITE_P(EachPath, Cp1251Test, testing::SimdLevels(), testing::SimdLevelName);

}  // namespace
}  // namespace vesk
