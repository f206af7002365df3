// A single-byte code page and UTF-8 in one pass, with no UTF-16 between: the
// code page is given by the character of each of its 256 bytes, as the
// system reads them, and the way back also by the byte the system writes for
// each of those characters. Each way has a plain form, a byte or a form at a
// time, and a fast form (SIMD steps where the processor has them) that must
// give exactly what the plain one gives.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vesk {

// How far past the bytes they report written the fast forms may store
// (whole vectors): room the caller leaves behind its output.
inline constexpr std::size_t kCodePageSlack = 64;

// The way to UTF-8: each byte's character as the UTF-8 encoder writes its
// unit taken by itself (a surrogate in three bytes of its own).
struct CodePageForms {
  // Byte b's form in form[b], first byte first and zeros behind; size[b] its
  // length, 1 to 3.
  unsigned char form[256][4];
  unsigned char size[256];
  // Bytes 00 to 7F stand for U+0000 to U+007F.
  bool ascii;
  // For the SIMD steps, by row of sixteen bytes (the byte's high four bits):
  // a row whose characters do not all follow its bytes at one distance is
  // looked up; the numbers of those rows, in order.
  unsigned char looked_up_rows[16];
  int looked_up_count;
  // For the AVX2 steps, each row of sixteen in both 128-bit lanes: the
  // distance of a row that follows its bytes (low and high byte; 0 for a
  // looked-up row); and for the k-th looked-up row (the last one repeated up to 16)
  // its number times 16 in every byte, and how far each byte's character
  // lies above the byte (modulo 2^16, low and high byte), which is added to
  // the bytes of the looked-up rows, whose shift is 0.
  alignas(32) unsigned char wide_shift_low[32];
  alignas(32) unsigned char wide_shift_high[32];
  struct WideRow {
    alignas(32) unsigned char key[32];
    alignas(32) unsigned char distance_low[32];
    alignas(32) unsigned char distance_high[32];
  };
  WideRow wide_looked_up[16];
  // The letters of a Cyrillic code page, which are nearly every byte above
  // 7F in Russian text, by arithmetic: where bytes 00 to 7F are ASCII and C0
  // to FF stand for 64 characters in order, each letters_shift above its
  // byte, all of two bytes in UTF-8 (U+0410 to U+044F in windows-1251),
  // `letters` holds; the two other Russian letters, Yo and yo (U+0401,
  // U+0451), where the code page has them among 80 to BF, are at
  // yo_byte[k] (0 where it lacks them: byte 00 is U+0000 then).
  bool letters;
  std::uint16_t letters_shift;
  unsigned char yo_byte[2];
  std::uint16_t yo_unit[2];
  // The same for the AVX2 steps, in every byte of 32: what added to a
  // letter's byte gives the low six bits of its character, or those plus
  // 64 (letter_bytes[0]); the lead byte of the letters' forms where it is
  // not so ([1]); the lead and last byte of Yo's and yo's forms ([2] to
  // [5]); and yo_byte[k] (yo_lanes[k]). Each byte's form for the AVX2
  // letters' step: its first and third byte in bits 0 to 15, the second in
  // bits 16 to 23.
  alignas(32) unsigned char letter_bytes[6][32];
  alignas(32) unsigned char yo_lanes[2][32];
  std::uint32_t pair_lanes[256];
  // For the 64-byte steps: byte k of each byte's form in column[k] (zero
  // beyond its length), so that a form is three table look-ups.
  alignas(64) unsigned char column[3][256];
};

// `units` holds 256 units, the character of each byte in turn.
void MakeCodePageForms(const char16_t* units, CodePageForms* forms);

// The UTF-8 form of `count` bytes into `out`, which has room for 3 * count +
// kCodePageSlack bytes; returns the count of bytes written.
std::size_t CodePageToUtf8(const CodePageForms& forms, const unsigned char* bytes,
                           std::size_t count, unsigned char* out);
std::size_t CodePageToUtf8Fast(const CodePageForms& forms, const unsigned char* bytes,
                               std::size_t count, unsigned char* out);

// The way back: the byte for each character the code page holds, where the
// system writes it as that byte again; nothing for the others (surrogates
// never), which go to the system.
class CodePageIndex {
 public:
  // `units` as for MakeCodePageForms; `back[b]`, the byte the system writes
  // for units[b] taken by itself.
  CodePageIndex(const char16_t* units, const unsigned char* back);

  // The byte for a unit, or -1.
  int Byte(char16_t unit) const { return bytes_[page_[unit >> 8] * 256u + (unit & 0xFFu)]; }

  // The same for a value below 0x800, which a two-byte form spells: one
  // look-up for the forms most text is made of.
  int TwoByteFormByte(unsigned value) const { return two_byte_[value]; }

  // For the SIMD steps: units 00 to 7F are bytes 00 to 7F; the longest run
  // of characters that follow one another, for bytes that do, above ASCII
  // (the letters of a Cyrillic code page): run_size units from run_first,
  // each `run_shift` above its byte (modulo 2^16).
  bool ascii() const { return ascii_; }
  char16_t run_first() const { return run_first_; }
  std::uint16_t run_size() const { return run_size_; }
  std::uint16_t run_shift() const { return run_shift_; }

  // The same run as two-byte forms, for steps that work on bytes: lead
  // byte `lead` + d (d below 16) with trail bytes from lowest[d] to
  // lowest[d] + width[d] spells a character of the run, whose byte is
  // ((lead + d) << 6 | (trail & 0x3F)) - shift, modulo 256. All zeros, and
  // no form, where the run is empty or not all of it has two-byte forms.
  struct RunForms {
    alignas(16) unsigned char lowest[16];
    alignas(16) unsigned char width[16];
    unsigned char lead;
    unsigned char shift;
  };
  const RunForms& run_forms() const { return run_forms_; }

  // The same run for the scalar way back, eight bytes a word: usable where
  // ascii() holds and the run's lead bytes differ in their last two bits
  // alone, so that the last two bits of a lead and the last six of its
  // trail tell its character apart from every other of those leads. Each
  // field holds a byte in every byte of the word: the leads without their
  // last two bits; the low seven bits of run_first's low byte, and the
  // complement of that byte; run_size; the byte of run_first. Beside the
  // run, two more characters of its leads taken in the words: the first the
  // index holds in the sixteen values below the run and in the sixteen above
  // (in the Cyrillic block Yo and yo): the low byte of its value in every
  // byte, and its byte XOR what the run's arithmetic makes of it (a letter
  // of the run and 0 where there is none).
  struct RunWords {
    std::uint64_t leads;
    std::uint64_t first_low7;
    std::uint64_t first_inverse;
    std::uint64_t size;
    std::uint64_t first_byte;
    std::uint64_t extra_low[2];
    std::uint64_t extra_fix[2];
    bool usable;
  };
  const RunWords& run_words() const { return run_words_; }

  // Beside the run, the rows of sixteen characters above ASCII, outside the
  // run, that hold the most characters the index holds: a row is a value
  // without its last four bits, that is a form without the low four bits of
  // its last byte. Up to kTwoByteRows two-byte rows and kThreeByteRows
  // three-byte ones behind them, each in every byte of 32 for the 32-byte
  // steps: in row[r] the row's low eight bits (those of a two-byte form's
  // lead and trail bytes; of a three-byte form's second and third), in
  // lead[r] a three-byte row's lead byte, in bytes[r] the byte of each of
  // its characters by the low four bits of its last byte, twice, 0 where the
  // index lacks it (where ascii() holds, no held character above ASCII has
  // byte 0). A row left free has row 0x80, which no form has.
  static constexpr int kTwoByteRows = 4;
  static constexpr int kThreeByteRows = 5;
  static constexpr int kRows = kTwoByteRows + kThreeByteRows;
  struct FormRows {
    alignas(32) unsigned char bytes[kRows][32];
    alignas(32) unsigned char row[kRows][32];
    alignas(32) unsigned char lead[kRows][32];
    int two_byte_rows;
    int three_byte_rows;
  };
  const FormRows& form_rows() const { return form_rows_; }

  // For the 64-byte steps: the characters held above ASCII grouped by all
  // but the last six bits of their value, that is by the bytes of their
  // UTF-8 form before the last: up to kGroups two-byte groups (by lead
  // byte) in the first places and as many three-byte ones (by lead and
  // second byte) behind them. A place left free has lead 0, which begins no
  // such form. bytes[g][v] is the byte of the group's character with last
  // six bits v, 0 where the index lacks it (a held character above ASCII
  // never has byte 0 where ascii() holds). Usable only where every held
  // character fits, and ascii() holds.
  static constexpr int kGroups = 4;
  struct FormGroups {
    alignas(64) unsigned char bytes[2 * kGroups][64];
    unsigned char lead[2 * kGroups];
    unsigned char second[2 * kGroups];
    bool usable;
    // The three-byte groups in use, the last place apart, share the first
    // one's lead byte (E2 in windows-1251), so that the steps compare it once.
    bool one_three_byte_lead;
    // lead[g] and second[g] in every byte of a vector, so that the steps
    // load them as they are at each call instead of making them again.
    alignas(64) unsigned char every_lead[2 * kGroups][64];
    alignas(64) unsigned char every_second[2 * kGroups][64];
  };
  const FormGroups& groups() const { return groups_; }

 private:
  void MakeRunForms();
  void MakeFormRows(const char16_t* units);
  void MakeGroups(const char16_t* units);

  // Pages of 256 units by the unit's high byte; page 0 holds nothing, so that
  // a code page of a few scattered characters needs a few pages.
  std::uint16_t page_[256];
  std::vector<std::int16_t> bytes_;
  bool ascii_ = false;
  char16_t run_first_ = 0;
  std::uint16_t run_size_ = 0;
  std::uint16_t run_shift_ = 0;
  RunForms run_forms_;
  RunWords run_words_;
  FormRows form_rows_;
  FormGroups groups_;
  std::int16_t two_byte_[0x800];
};

// UTF-8 from `from` up to `to` into the code page at *out, one byte for each
// character, for as long as the index holds the character of each form;
// returns where it stopped: `to`, or the first byte of the form whose
// character it lacks. *out moves past the bytes written; it has room for
// to - from bytes and kCodePageSlack more, apart from the text.
//
// Forms are read as the lenient UTF-8 decoder reads them: overlong forms
// and encoded surrogates give the value they spell, a four-byte form a
// character beyond U+FFFF (a surrogate pair), and a form cut short, a byte
// that cannot begin one and a value above U+10FFFF U+FFFD.
const unsigned char* Utf8ToCodePage(const CodePageIndex& index, const unsigned char* from,
                                    const unsigned char* to, unsigned char** out);
const unsigned char* Utf8ToCodePageFast(const CodePageIndex& index, const unsigned char* from,
                                        const unsigned char* to, unsigned char** out);

// What the fast way back hands the runs of forms whose character the index
// lacks to, so that it goes on behind them: the caller's (the system writes
// those characters).
class UnheldRuns {
 public:
  // The run that begins at `from` into *out, which moves past its bytes and
  // keeps the room promised for the rest: returns where the run ends, after
  // `from`, or nullptr where it failed.
  virtual const unsigned char* Take(const unsigned char* from, const unsigned char* to,
                                    unsigned char** out) = 0;

 protected:
  ~UnheldRuns() = default;
};

// As Utf8ToCodePageFast, with each run the index lacks handed to `runs` and
// the way going on behind it: returns `to`, or nullptr where a run failed.
const unsigned char* Utf8ToCodePageFast(const CodePageIndex& index, const unsigned char* from,
                                        const unsigned char* to, unsigned char** out, UnheldRuns& runs);

// Where Utf8ToCodePage stopped: the UTF-16 units of the forms from `from`
// on for the system to write, read the same way, up to the first form whose
// character the index holds, unless that follows a high surrogate (which the
// system then sees beside it, as it would in the whole text; also one that
// ends the units already there, held back from a round before). Stops also
// before a form when fewer than two units of `room` are left. The units are
// added at units + *count; returns where it stopped.
const unsigned char* Utf8Unheld(const CodePageIndex& index, const unsigned char* from,
                                const unsigned char* to, char16_t* units, std::size_t room,
                                std::size_t* count);

}  // namespace vesk
