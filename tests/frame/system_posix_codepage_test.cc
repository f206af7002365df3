// The POSIX stand-ins for the code-page calls work eight at a time; they
// must answer exactly as the windows-1251 table does, at every offset of
// their rounds, for every unit, and with surrogates and tight room.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "frame/cp1251.h"
#include "frame/system.h"

namespace vesk {
namespace {

// Decodes into a buffer eight units longer than the input and filled with 0xBEEF. The call is told
// only the true size, so a round of eight that stored past the given room would overwrite the
// marks. The tail is cut off before the units are returned.
std::vector<char16_t> ToUnits(const std::vector<unsigned char>& bytes) {
  std::vector<char16_t> units(bytes.size() + 8, 0xBEEF);
  int made = HostSystem().MultiByteToWideChar(kWindows1251, bytes.data(), static_cast<int>(bytes.size()),
                                              units.data(), static_cast<int>(bytes.size()));
  EXPECT_EQ(made, static_cast<int>(bytes.size()));
  for (std::size_t i = bytes.size(); i < units.size(); ++i) EXPECT_EQ(units[i], 0xBEEF);
  units.resize(bytes.size());
  return units;
}

// What the table says, unit by unit: '?' for what windows-1251 lacks, and
// one '?' for a surrogate pair.
std::vector<unsigned char> TableBytes(const std::vector<char16_t>& units) {
  std::vector<unsigned char> out;
  for (std::size_t i = 0; i < units.size(); ++i) {
    int byte = cp1251::FromUnicode(units[i]);
    // Only a high surrogate directly followed by a low one consumes two units. For D83D D83D DE00
    // the first unit sees another high and gives one '?', then the second pairs with DE00 and
    // gives another.
    if (byte < 0 && units[i] >= 0xD800 && units[i] <= 0xDBFF && i + 1 < units.size() &&
        units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
      ++i;
    }
    out.push_back(static_cast<unsigned char>(byte < 0 ? '?' : byte));
  }
  return out;
}

// Encodes with exactly the given room, while 16 marked bytes behind it reveal a store beyond that
// room.
std::vector<unsigned char> ToBytes(const std::vector<char16_t>& units, int room) {
  std::vector<unsigned char> bytes(static_cast<std::size_t>(room) + 16, 0xA5);
  int made = HostSystem().WideCharToMultiByte(kWindows1251, units.data(), static_cast<int>(units.size()),
                                              bytes.data(), room);
  for (std::size_t i = static_cast<std::size_t>(room); i < bytes.size(); ++i) EXPECT_EQ(bytes[i], 0xA5);
  // A failed call returns 0, so failure reaches the caller as an empty vector; the tight-room test
  // relies on this.
  bytes.resize(made > 0 ? static_cast<std::size_t>(made) : 0);
  return bytes;
}

TEST(PosixCodePageTest, EveryByteAtEveryOffsetDecodesByTheTable) {
  for (std::size_t size : {1, 7, 8, 9, 15, 16, 17, 23, 40}) {
    for (std::size_t at = 0; at < size; ++at) {
      for (int byte = 0; byte < 256; ++byte) {
        std::vector<unsigned char> bytes(size, 0xE0);  // а
        bytes[at] = static_cast<unsigned char>(byte);
        // This store comes second, so where both positions meet (size 1, or the middle of 7) it
        // wins. Expectations are read from the finished bytes, so the overlap does no harm.
        bytes[size - 1 - at] = static_cast<unsigned char>(255 - byte);
        std::vector<char16_t> units = ToUnits(bytes);
        for (std::size_t i = 0; i < size; ++i) {
          ASSERT_EQ(units[i], cp1251::kToUnicode[bytes[i]]) << "byte " << byte << " size " << size;
        }
      }
    }
  }
}

TEST(PosixCodePageTest, EveryUnitAtEveryOffsetEncodesByTheTable) {
  for (unsigned u = 0; u < 0x10000; ++u) {
    for (std::size_t at : {0, 5, 7, 8, 13}) {
      // Between 0 and 8 letters follow the tested unit, so the length of the last partial round
      // varies too. A surrogate is followed by a letter or by nothing here, so it stays alone.
      std::vector<char16_t> units(at + 1 + (u % 9), u'\u0436');
      units[at] = static_cast<char16_t>(u);
      int room = 2 * static_cast<int>(units.size());
      ASSERT_EQ(ToBytes(units, room), TableBytes(units)) << "unit " << u << " at " << at;
    }
  }
}

TEST(PosixCodePageTest, RandomUnitsWithSurrogatesEncodeByTheTable) {
  // The fixed seed repeats the same units on each run, so a reported trial number can be
  // reproduced.
  std::mt19937 random(1251);
  for (int trial = 0; trial < 20000; ++trial) {
    std::vector<char16_t> units(1 + random() % 50);
    for (char16_t& unit : units) {
      switch (random() % 6) {
        case 0: unit = static_cast<char16_t>(random() % 0x80); break;
        case 1: case 2: unit = static_cast<char16_t>(0x410 + random() % 0x40); break;
        case 3: unit = cp1251::kToUnicode[random() % 256]; break;
        // Covers D800 to DFFF, high and low alike, so neighbours may form pairs, reversed pairs or
        // lone halves.
        case 4: unit = static_cast<char16_t>(0xD800 + random() % 0x800); break;
        default: unit = static_cast<char16_t>(random()); break;
      }
    }
    int room = 2 * static_cast<int>(units.size());
    ASSERT_EQ(ToBytes(units, room), TableBytes(units)) << "trial " << trial;
  }
}

TEST(PosixCodePageTest, TooLittleRoomFailsWithoutWritingBeyondIt) {
  std::vector<char16_t> units(20, u'\u0416');
  EXPECT_EQ(ToBytes(units, 20).size(), 20u);
  // Each letter needs one byte, so all these rooms are short of 20: none at all, inside the first
  // round, exactly one round, inside the second, and one byte short.
  for (int room : {0, 7, 8, 12, 19}) {
    EXPECT_TRUE(ToBytes(units, room).empty()) << "room " << room;
    EXPECT_EQ(HostSystem().LastError(), kErrorInsufficientBuffer);
  }
}

}  // namespace
}  // namespace vesk
