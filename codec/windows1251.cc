#include "codec/windows1251.h"

#include <algorithm>
#include <cstring>

#include "codec/high_bits.h"

namespace vesk::cp1251 {
namespace {

constexpr std::array<char16_t, 256> MakeToUnicode() {
  std::array<char16_t, 256> table{};
  for (int b = 0; b < 0x80; ++b) table[b] = static_cast<char16_t>(b);
  for (int b = 0x80; b < 0xC0; ++b) table[b] = kHighCharacters[b - 0x80];
  // C0 to FF: the 64 basic Cyrillic letters А to я in order.
  for (int b = 0xC0; b < 0x100; ++b) table[b] = static_cast<char16_t>(0x0410 + (b - 0xC0));
  return table;
}

// Made by the compiler: a table filled at start-up would cost a program that
// converts a small file more than the converting (128 KiB to clear and
// fill), where this one is read from the program file, and only the few
// pages of it that a text touches.
constexpr std::array<std::int16_t, 0x10000> MakeFromUnicode() {
  const std::array<char16_t, 256> to_unicode = MakeToUnicode();
  std::array<std::int16_t, 0x10000> byte_for{};
  byte_for.fill(-1);
  for (int b = 0; b < 256; ++b) byte_for[to_unicode[b]] = static_cast<std::int16_t>(b);
  return byte_for;
}
constexpr std::array<std::int16_t, 0x10000> kFromUnicode = MakeFromUnicode();

constexpr char16_t HighestCharacter() {
  char16_t highest = 0;
  for (char16_t unit : MakeToUnicode()) highest = unit > highest ? unit : highest;
  return highest;
}
constexpr char16_t kHighestCharacter = HighestCharacter();

bool IsHighSurrogate(char16_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool IsLowSurrogate(char16_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// The plain step of the encoders: the byte for units[*i], or for the
// surrogate pair that begins there, which moves *i onto its second unit.
inline unsigned char EncodeOne(const char16_t* units, int count, int* i,
                               const std::array<std::int16_t, 0x10000>& table) {
  char16_t unit = units[*i];
  // Above the highest character the table holds nothing: CJK text and
  // pairs need not bring its far pages in.
  int byte = unit <= kHighestCharacter ? table[unit] : -1;
  if (byte >= 0) return static_cast<unsigned char>(byte);
  // A surrogate pair is one character and gets one default character.
  if (IsHighSurrogate(unit) && *i + 1 < count && IsLowSurrogate(units[*i + 1])) ++*i;
  return kDefaultChar;
}

// One unit at a time: Encode, and EncodeFast where the count is too small
// for a group.
inline int EncodeFew(const char16_t* units, int count, unsigned char* bytes, int room,
                     const std::array<std::int16_t, 0x10000>& table) {
  int written = 0;
  if (room >= count) {
    // No unit makes more than one byte: the room cannot run out.
    for (int i = 0; i < count; ++i) bytes[written++] = EncodeOne(units, count, &i, table);
    return written;
  }
  for (int i = 0; i < count; ++i) {
    unsigned char byte = EncodeOne(units, count, &i, table);
    if (written == room) return -1;
    bytes[written++] = byte;
  }
  return written;
}

}  // namespace

constinit const std::array<char16_t, 256> kToUnicode = MakeToUnicode();

const std::array<std::int16_t, 0x10000>& FromUnicodeTable() { return kFromUnicode; }

void Decode(const unsigned char* bytes, int count, char16_t* units) {
  for (int i = 0; i < count; ++i) units[i] = kToUnicode[bytes[i]];
}

int Encode(const char16_t* units, int count, unsigned char* bytes, int room) {
  return EncodeFew(units, count, bytes, room, FromUnicodeTable());
}

namespace {

// Eight bytes or eight UTF-16 units, worked on side by side where the
// processor can.
typedef std::uint8_t Bytes8 __attribute__((vector_size(8)));
typedef std::uint16_t Units8 __attribute__((vector_size(16)));
typedef std::uint64_t Word1 __attribute__((vector_size(8)));

// Signed lanes for byte values, which compare in one step.
typedef std::int16_t Values8 __attribute__((vector_size(16)));

// The portable SIMD step of DecodeFast, beside Decode: the eight bytes at i. ASCII
// stands for itself and C0 to FF are the letters U+0410 to U+044F in order;
// only 80 to BF need the table.
inline void DecodeEight(const unsigned char* bytes, int i, char16_t* units) {
  Bytes8 block;
  std::memcpy(&block, bytes + i, 8);
  // Widened lane by lane: each unit is its byte's value on either byte order.
  Values8 made = __builtin_convertvector(block, Values8);
  made += (made > 0xBF) & 0x350;
  std::memcpy(units + i, &made, sizeof made);
  std::uint64_t word;
  std::memcpy(&word, bytes + i, 8);
  word = LowByteFirst(word);
  // The first byte from 80 to BF is looked up without asking whether there
  // is one: with none, the last byte is, which does no harm.
  std::uint64_t odd = word & ~(word << 1) & kHighBits;
  int first = i + FirstMarkedByte(odd | (std::uint64_t{1} << 63));
  units[first] = kToUnicode[bytes[first]];
  for (odd &= odd - 1; odd != 0; odd &= odd - 1) {
    int at = i + FirstMarkedByte(odd);
    units[at] = kToUnicode[bytes[at]];
  }
}

// Eight bytes at a time, two side by side; count >= 8. The last eight are
// done again rather than one by one. (What is left is counted, not where
// the next round would end: that can pass INT_MAX.)
void DecodeBlocks(const unsigned char* bytes, int count, char16_t* units) {
  int i = 0;
  for (; count - i >= 16; i += 16) {
    DecodeEight(bytes, i, units);
    DecodeEight(bytes, i + 8, units);
  }
  if (i < count) {
    if (count - i > 8) DecodeEight(bytes, i, units);
    DecodeEight(bytes, count - 8, units);
  }
}

// The portable SIMD step of EncodeFast, beside EncodeOne: eight units to eight
// bytes, unless the group holds a surrogate (two units may then make one
// byte): false, and nothing is written. ASCII and the letters U+0410 to
// U+044F (C0 to FF) go by arithmetic, the few others by the table.
bool EncodeGroup(const char16_t* units, unsigned char* bytes,
                 const std::array<std::int16_t, 0x10000>& table) {
  Units8 block;
  std::memcpy(&block, units, sizeof block);
  Bytes8 surrogates = __builtin_convertvector((block & 0xF800) == 0xD800, Bytes8);
  if (reinterpret_cast<Word1>(surrogates)[0] != 0) return false;
  Units8 letters = reinterpret_cast<Units8>(block - 0x410 < 0x40);
  Bytes8 made = __builtin_convertvector(block - (letters & 0x350), Bytes8);
  std::memcpy(bytes, &made, 8);
  Bytes8 others = __builtin_convertvector(~(reinterpret_cast<Units8>(block < 0x80) | letters), Bytes8);
  std::uint64_t lanes = LowByteFirst(reinterpret_cast<Word1>(others)[0]) & kHighBits;
  // The first of the others is looked up without asking whether there is
  // one: with none, the last unit is, which does no harm.
  auto look_up = [&](int k) {
    int byte = table[units[k]];
    bytes[k] = static_cast<unsigned char>(byte < 0 ? kDefaultChar : byte);
  };
  look_up(FirstMarkedByte(lanes | (std::uint64_t{1} << 63)));
  for (lanes &= lanes - 1; lanes != 0; lanes &= lanes - 1) look_up(FirstMarkedByte(lanes));
  return true;
}

}  // namespace

void DecodeFast(const unsigned char* bytes, int count, char16_t* units) {
  if (count >= 8) {
    DecodeBlocks(bytes, count, units);
  } else {
    Decode(bytes, count, units);
  }
}

namespace {

// EncodeFast from eight units on, out of line: the few units of most calls
// then save no registers for it.
[[gnu::noinline]] int EncodeGroups(const char16_t* units, int count, unsigned char* bytes, int room,
                                   const std::array<std::int16_t, 0x10000>& table) {
  int written = 0;
  int i = 0;
  while (i < count) {
    while (count - i >= 8 && room - written >= 8 && EncodeGroup(units + i, bytes + written, table)) {
      i += 8;
      written += 8;
    }
    // The tail, or a group that holds a surrogate: one unit at a time.
    for (int stop = i + std::min(count - i, 8); i < stop; ++i) {
      unsigned char byte = EncodeOne(units, count, &i, table);
      if (written == room) return -1;
      bytes[written++] = byte;
    }
  }
  return written;
}

}  // namespace

int EncodeFast(const char16_t* units, int count, unsigned char* bytes, int room) {
  const std::array<std::int16_t, 0x10000>& table = FromUnicodeTable();
  // Mostly a character or a few (a run the caller's own index lacks): one
  // at a time, without setting up the groups.
  if (count < 8) return EncodeFew(units, count, bytes, room, table);
  return EncodeGroups(units, count, bytes, room, table);
}

}  // namespace vesk::cp1251
