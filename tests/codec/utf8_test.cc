// The plain UTF-8 encoder and decoder, unit by unit and form by form; the
// fast ones are held to these in tests/codepage/fast_path_test.cc.
#include "codec/utf8.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/bytes.h"

namespace vesk {
namespace {

using testing::Bytes;
using testing::Hex;

std::string Hex(const std::u16string& units) {
  std::string out;
  char piece[6];
  for (char16_t unit : units) {
    std::snprintf(piece, sizeof piece, "%04X ", static_cast<unsigned>(unit));
    out += piece;
  }
  return out;
}

// The whole line decoded with room to spare.
std::u16string Decode(std::string_view line) {
  const auto* from = reinterpret_cast<const unsigned char*>(line.data());
  const auto* to = from + line.size();
  std::vector<char16_t> units(2 * line.size() + 2);
  std::size_t count = 0;
  const unsigned char* stop = DecodeUtf8(from, to, units.data(), units.size(), &count);
  EXPECT_EQ(stop, to);
  return std::u16string(units.data(), count);
}

const std::string kSmile = Bytes({0xF0, 0x9F, 0x98, 0x80});        // U+1F600
const std::string kEncodedPair = Bytes({0xED, 0xA0, 0xBD, 0xED, 0xB8, 0x80});  // D83D DE00

TEST(EncodeUtf8, EachUnitByItself) {
  struct Case {
    std::u16string units;
    std::string out;
  };
  const Case cases[] = {
      {u"", ""},
      {std::u16string(1, u'\0'), Bytes({0x00})},
      {u"\x007F", Bytes({0x7F})},
      {u"\x0080", Bytes({0xC2, 0x80})},
      {u"\x07FF", Bytes({0xDF, 0xBF})},
      {u"\x0800", Bytes({0xE0, 0xA0, 0x80})},
      {u"\xFFFF", Bytes({0xEF, 0xBF, 0xBF})},
      {u"\xFEFF", Bytes({0xEF, 0xBB, 0xBF})},
      // Surrogates are never joined: a pair gives two three-byte forms.
      {{0xD83D, 0xDE00}, Bytes({0xED, 0xA0, 0xBD, 0xED, 0xB8, 0x80})},
      {{0xDC00}, Bytes({0xED, 0xB0, 0x80})},
      {{0x41, 0x0000, 0x0416, 0x20AC}, Bytes({0x41, 0x00, 0xD0, 0x96, 0xE2, 0x82, 0xAC})},
  };
  for (const Case& c : cases) {
    // A byte in front of the room, which must stay as it is.
    std::string out(2 + 3 * c.units.size(), 'x');
    out.resize(1 + EncodeUtf8(c.units.data(), c.units.size(),
                              reinterpret_cast<unsigned char*>(out.data()) + 1));
    EXPECT_EQ(Hex(out), Hex("x" + c.out)) << "units " << c.units.size();
  }
}

TEST(DecodeUtf8, Units) {
  struct Case {
    std::string in;
    std::u16string units;
  };
  const Case cases[] = {
      {"", u""},
      {Bytes({0x61, 0x00}), std::u16string{0x61, 0x00}},
      {Bytes({0xD0, 0x96}), u"\x0416"},
      {Bytes({0xEF, 0xBF, 0xBF}), u"\xFFFF"},
      {Bytes({0xC0, 0x80}), std::u16string(1, u'\0')},
      {Bytes({0xE0, 0x80, 0x80}), std::u16string(1, u'\0')},
      {Bytes({0xC1, 0x81}), u"A"},
      {Bytes({0xED, 0xA0, 0x80}), u"\xD800"},
      {kEncodedPair, u"\xD83D\xDE00"},
      {kSmile, u"\xD83D\xDE00"},
      {Bytes({0xF0, 0x90, 0x80, 0x80}), u"\xD800\xDC00"},
      {Bytes({0xF4, 0x8F, 0xBF, 0xBF}), u"\xDBFF\xDFFF"},
      {Bytes({0xF4, 0x90, 0x80, 0x80}), u"\xFFFD"},
      {Bytes({0xF7, 0xBF, 0xBF, 0xBF}), u"\xFFFD"},
      // A cut form is its lead byte with the continuation bytes that did
      // follow; decoding goes on at the byte that did not fit.
      {Bytes({0x61, 0xC3, 0x62}), u"a\xFFFD" u"b"},
      {Bytes({0xE2, 0x82}), u"\xFFFD"},
      {Bytes({0xE2, 0x82, 0x41}), u"\xFFFD" u"A"},
      {Bytes({0xE2, 0xD0, 0x96}), u"\xFFFD\x0416"},
      {Bytes({0xF0, 0x9F, 0x98}), u"\xFFFD"},
      {Bytes({0xF0, 0x9F, 0x98, 0xF0, 0x9F, 0x98, 0x80}), u"\xFFFD\xD83D\xDE00"},
      {Bytes({0xF0, 0x9F, 0x41}), u"\xFFFD" u"A"},
      // Bytes that cannot begin a form stand alone.
      {Bytes({0x80, 0xBF}), u"\xFFFD\xFFFD"},
      {Bytes({0xF8, 0x88, 0x80, 0x80, 0x80}), u"\xFFFD\xFFFD\xFFFD\xFFFD\xFFFD"},
      {Bytes({0xFF, 0x41}), u"\xFFFD" u"A"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Hex(Decode(c.in)), Hex(c.units)) << "input " << Hex(c.in);
  }
}

TEST(DecodeUtf8, StopsBeforeTheRoomIsFullAndResumesCleanly) {
  std::string line = "a" + kSmile + Bytes({0xD0, 0x96, 0xE2, 0x82, 0x41}) + kSmile + kSmile +
                     Bytes({0xC3}) + kEncodedPair + Bytes({0x80, 0xE2, 0x84, 0x96});
  const std::u16string whole = Decode(line);
  const auto* begin = reinterpret_cast<const unsigned char*>(line.data());
  const auto* end = begin + line.size();
  for (std::size_t room = 2; room <= 8; ++room) {
    std::u16string pieced;
    const unsigned char* from = begin;
    while (from < end) {
      // Exactly `room` units, so a write past them shows under the sanitizer.
      std::vector<char16_t> units(room);
      std::size_t count = 0;
      const unsigned char* stop = DecodeUtf8(from, end, units.data(), room, &count);
      ASSERT_GT(stop, from) << "room " << room;
      ASSERT_LE(count, room);
      pieced.append(units.data(), count);
      from = stop;
    }
    EXPECT_EQ(Hex(pieced), Hex(whole)) << "room " << room;
  }
}

TEST(DecodeUtf8, AddsToTheUnitsAlreadyThere) {
  const std::string line = Bytes({0xD0, 0x96});
  const auto* from = reinterpret_cast<const unsigned char*>(line.data());
  char16_t units[4] = {u'x', u'y', 0, 0};
  std::size_t count = 2;
  DecodeUtf8(from, from + line.size(), units, 4, &count);
  ASSERT_EQ(count, 3u);
  EXPECT_EQ(units[0], u'x');
  EXPECT_EQ(units[2], u'\x0416');
}

}  // namespace
}  // namespace vesk
