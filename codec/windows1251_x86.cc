// windows-1251's SIMD steps: its bytes to UTF-16 with SSSE3 and AVX2, and
// UTF-16 back to its bytes with AVX2; where the processor lacks them they
// take nothing and the scalar code does it all.
#include <array>
#include <cstdint>

#include "codec/simd.h"
#include "codec/simd_x86.h"
#include "codec/windows1251.h"

namespace vesk::simd::x86 {
namespace {

// The characters of windows-1251's 80 to BF by rows of sixteen: for row r,
// the low bytes of its characters (2r) and the high bytes (2r + 1), each
// looked up by the low four bits of the byte.
constexpr std::array<Shuffle, 8> MakeHighRows() {
  std::array<Shuffle, 8> table{};
  for (unsigned k = 0; k < 64; ++k) {
    table[2 * (k / 16)].index[k % 16] = static_cast<std::uint8_t>(cp1251::kHighCharacters[k] & 0xFF);
    table[2 * (k / 16) + 1].index[k % 16] = static_cast<std::uint8_t>(cp1251::kHighCharacters[k] >> 8);
  }
  return table;
}

constexpr std::array<Shuffle, 8> kHighRows = MakeHighRows();

struct Windows1251Constants {
  Wide units_f800 = EveryLane<std::uint16_t>(0xF800);
  Wide units_7f = EveryLane<std::uint16_t>(0x7F);
  Wide units_d800 = EveryLane<std::uint16_t>(0xD800);
  Wide units_410 = EveryLane<std::uint16_t>(0x410);
  Wide units_bf = EveryLane<std::uint16_t>(0xBF);
  Wide units_3f = EveryLane<std::uint16_t>(0x3F);
  Wide units_350 = EveryLane<std::uint16_t>(0x350);
  Wide bytes_70 = EveryLane<std::uint8_t>(0x70);
  Wide bytes_80 = EveryLane<std::uint8_t>(0x80);
  Wide bytes_c0 = EveryLane<std::uint8_t>(0xC0);
  Wide row_starts[4] = {EveryLane<std::uint8_t>(0x80), EveryLane<std::uint8_t>(0x90),
                        EveryLane<std::uint8_t>(0xA0), EveryLane<std::uint8_t>(0xB0)};
  // kHighRows in both lanes.
  Wide high_rows[8] = {BothLanes(kHighRows[0]), BothLanes(kHighRows[1]), BothLanes(kHighRows[2]),
                       BothLanes(kHighRows[3]), BothLanes(kHighRows[4]), BothLanes(kHighRows[5]),
                       BothLanes(kHighRows[6]), BothLanes(kHighRows[7])};
};
constexpr Windows1251Constants kWindows1251Constants;

// Sixteen windows-1251 bytes as units: ASCII stands for itself and C0 to FF
// are the letters U+0410 to U+044F in order, by arithmetic; 80 to BF are
// looked up in the four rows at once, with no branch on the text.
VESK_SSSE3 inline void DecodeSixteen(const unsigned char* bytes, char16_t* units) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes));
  __m128i low = zero;
  __m128i high = zero;
  for (unsigned row = 0; row < 4; ++row) {
    // A byte of this row becomes its place in the row (0 to 15); any other
    // one a value from 0x80 up, which the shuffle turns into zero.
    __m128i at = _mm_xor_si128(b, _mm_set1_epi8(static_cast<char>(0x80 + 16 * row)));
    at = _mm_adds_epu8(at, _mm_set1_epi8(0x70));
    low = _mm_or_si128(low, _mm_shuffle_epi8(LoadShuffle(kHighRows[2 * row]), at));
    high = _mm_or_si128(high, _mm_shuffle_epi8(LoadShuffle(kHighRows[2 * row + 1]), at));
  }
  const __m128i looked_up = _mm_cmpeq_epi8(_mm_and_si128(b, _mm_set1_epi8(static_cast<char>(0xC0))),
                                           _mm_set1_epi8(static_cast<char>(0x80)));
  const __m128i halves[2] = {_mm_unpacklo_epi8(b, zero), _mm_unpackhi_epi8(b, zero)};
  const __m128i tables[2] = {_mm_unpacklo_epi8(low, high), _mm_unpackhi_epi8(low, high)};
  const __m128i masks[2] = {_mm_unpacklo_epi8(looked_up, looked_up), _mm_unpackhi_epi8(looked_up, looked_up)};
  for (int half = 0; half < 2; ++half) {
    __m128i letters = _mm_cmpgt_epi16(halves[half], _mm_set1_epi16(0xBF));
    __m128i made = _mm_add_epi16(halves[half], _mm_and_si128(letters, _mm_set1_epi16(0x350)));
    made = _mm_or_si128(_mm_andnot_si128(masks[half], made), tables[half]);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(units + 8 * half), made);
  }
}

VESK_SSSE3 std::size_t DecodeSsse3(const unsigned char* bytes, std::size_t count, char16_t* units) {
  std::size_t i = 0;
  for (; count - i >= 16; i += 16) DecodeSixteen(bytes + i, units + i);
  if (i < count) DecodeSixteen(bytes + count - 16, units + count - 16);
  return count;
}

// With AVX2: thirty-two bytes a step, the same arithmetic and rows in both
// lanes (4% a run on lines of 70 to 200 bytes). The 64-bit quarters go in
// the order 0, 2, 1, 3 first, so that widening each lane's low and high
// halves gives the units in order.
VESK_AVX2 inline void DecodeThirtyTwo(const unsigned char* bytes, char16_t* units, const Windows1251Constants& k) {
  const __m256i zero = _mm256_setzero_si256();
  const __m256i b = _mm256_permute4x64_epi64(
      _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bytes)), 0xD8);
  __m256i low = zero;
  __m256i high = zero;
  for (unsigned row = 0; row < 4; ++row) {
    __m256i at = _mm256_adds_epu8(_mm256_xor_si256(b, Load(k.row_starts[row])), Load(k.bytes_70));
    low = _mm256_or_si256(low, _mm256_shuffle_epi8(Load(k.high_rows[2 * row]), at));
    high = _mm256_or_si256(high, _mm256_shuffle_epi8(Load(k.high_rows[2 * row + 1]), at));
  }
  const __m256i looked_up = _mm256_cmpeq_epi8(_mm256_and_si256(b, Load(k.bytes_c0)), Load(k.bytes_80));
  const __m256i halves[2] = {_mm256_unpacklo_epi8(b, zero), _mm256_unpackhi_epi8(b, zero)};
  const __m256i tables[2] = {_mm256_unpacklo_epi8(low, high), _mm256_unpackhi_epi8(low, high)};
  const __m256i masks[2] = {_mm256_unpacklo_epi8(looked_up, looked_up),
                            _mm256_unpackhi_epi8(looked_up, looked_up)};
  for (int half = 0; half < 2; ++half) {
    __m256i letters = _mm256_cmpgt_epi16(halves[half], Load(k.units_bf));
    __m256i made = _mm256_add_epi16(halves[half], _mm256_and_si256(letters, Load(k.units_350)));
    made = _mm256_or_si256(_mm256_andnot_si256(masks[half], made), tables[half]);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(units + 16 * half), made);
  }
}

VESK_AVX2 std::size_t DecodeAvx2(const unsigned char* bytes, std::size_t count,
                                     char16_t* units) {
  if (count < 32) return DecodeSsse3(bytes, count, units);
  const Windows1251Constants& k = InMemory(kWindows1251Constants);
  std::size_t i = 0;
  for (; count - i >= 32; i += 32) DecodeThirtyTwo(bytes + i, units + i, k);
  if (i < count) DecodeThirtyTwo(bytes + count - 32, units + count - 32, k);
  return count;
}

// With AVX2: sixteen units to sixteen bytes a step. ASCII and the letters
// U+0410 to U+044F (C0 to FF) go by arithmetic, the few others by the table;
// the first of those without asking whether there is one (with none, the
// last unit is, which does no harm).
VESK_AVX2 std::size_t EncodeAvx2(const char16_t* units, std::size_t count, unsigned char* bytes,
                                     const std::int16_t* table, unsigned char fallback) {
  const Windows1251Constants& k = InMemory(kWindows1251Constants);
  std::size_t i = 0;
  for (; count - i >= 16; i += 16) {
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(units + i));
    const __m256i surrogates = _mm256_cmpeq_epi16(_mm256_and_si256(v, Load(k.units_f800)), Load(k.units_d800));
    if (!_mm256_testz_si256(surrogates, surrogates)) break;
    const __m256i from_a = _mm256_sub_epi16(v, Load(k.units_410));
    const __m256i letters = _mm256_cmpeq_epi16(_mm256_min_epu16(from_a, Load(k.units_3f)), from_a);
    const __m256i ascii = _mm256_cmpeq_epi16(_mm256_min_epu16(v, Load(k.units_7f)), v);
    const __m256i made = _mm256_sub_epi16(v, _mm256_and_si256(letters, Load(k.units_350)));
    // Packed in each lane, then the lanes' halves put in order.
    const __m256i packed = _mm256_permute4x64_epi64(_mm256_packus_epi16(made, made), 0xD8);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(bytes + i), _mm256_castsi256_si128(packed));
    // Two bits a unit, the low one kept: unit j at bit 2j.
    unsigned others =
        ~static_cast<unsigned>(_mm256_movemask_epi8(_mm256_or_si256(letters, ascii))) & 0x55555555u;
    auto look_up = [&](unsigned j) {
      const int byte = table[units[i + j]];
      bytes[i + j] = static_cast<unsigned char>(byte < 0 ? fallback : byte);
    };
    look_up(static_cast<unsigned>(__builtin_ctz(others | 0x40000000u)) / 2);
    for (others &= others - 1; others != 0; others &= others - 1) {
      look_up(static_cast<unsigned>(__builtin_ctz(others)) / 2);
    }
  }
  return i;
}

}  // namespace
}  // namespace vesk::simd::x86

namespace vesk::simd {

std::size_t DecodeWindows1251Simd(const unsigned char* bytes, std::size_t count, char16_t* units) {
  if (x86::level >= 2) return x86::DecodeAvx2(bytes, count, units);
  return x86::level >= 1 ? x86::DecodeSsse3(bytes, count, units) : 0;
}

std::size_t EncodeWindows1251Simd(const char16_t* units, std::size_t count, unsigned char* bytes,
                                  const std::int16_t* table, unsigned char fallback) {
  return x86::level >= 2 ? x86::EncodeAvx2(units, count, bytes, table, fallback) : 0;
}

}  // namespace vesk::simd
