// The SIMD steps of the fast UTF-8 encoder and decoder and of windows-1251,
// for processors with the SIMD units for them. Each takes only the stretch
// it can do in bulk and leaves the tail to the scalar code; where no such
// unit is at hand they take nothing.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vesk {
struct CodePageForms;
class CodePageIndex;
class UnheldRuns;
}  // namespace vesk

namespace vesk::simd {

// Encodes UTF-16 units as UTF-8 eight at a time (the last group may be
// shorter), with the results of EncodeUtf8. `*out` has room for three bytes
// per unit and one more and is moved past the bytes written; returns the
// count of units taken: all of them, or none where the SIMD unit is
// missing.
std::size_t EncodeUtf8Simd(const char16_t* units, std::size_t count, unsigned char** out);

// Decodes UTF-8 sixteen bytes at a time (the last round may take fewer) for
// as long as they hold only ASCII and whole two-byte forms (a lead byte at
// the end waits for the next round): of a block that holds another form,
// the run in front of it, and there it stops. Runs while at least seventeen
// units of room are left; the results are those of DecodeUtf8. `to` is the
// end of the text. Returns where it stopped; the units made are added to
// *count.
const unsigned char* DecodeUtf8ShortFormsSimd(const unsigned char* from, const unsigned char* to,
                                              char16_t* units, std::size_t room, std::size_t* count);

// windows-1251 bytes as UTF-16 units, sixteen at a time, the last round
// over the sixteen bytes that end the text; count is at least 16. Returns
// the count of bytes taken: all of them, or none where the SIMD unit is
// missing. The results are those of cp1251::Decode.
std::size_t DecodeWindows1251Simd(const unsigned char* bytes, std::size_t count, char16_t* units);

// UTF-16 units as windows-1251 bytes, sixteen a step, one byte a unit, for
// as long as sixteen are left and none of them is a surrogate: `table` gives
// a unit's byte, or -1 for `fallback`. Returns the count of units taken, none
// where the SIMD unit is missing. The results are those of
// cp1251::Encode.
std::size_t EncodeWindows1251Simd(const char16_t* units, std::size_t count, unsigned char* bytes,
                                  const std::int16_t* table, unsigned char fallback);

// The one-pass steps of a single-byte code page given by its table
// (code_page_utf8.h). To UTF-8: returns the count of bytes taken and moves
// *out. Back: returns where it stopped, as Utf8ToCodePage does, or before a
// form it leaves to the scalar code.
std::size_t CodePageToUtf8Simd(const CodePageForms& forms, const unsigned char* bytes,
                               std::size_t count, unsigned char** out);
const unsigned char* Utf8ToCodePageSimd(const CodePageIndex& index, const unsigned char* from,
                                        const unsigned char* to, unsigned char** out);
// The way back going on behind each run the index lacks, handed to `runs`,
// where the level has steps for it: returns `to`, or nullptr where a run
// failed; elsewhere `from`, having taken nothing.
const unsigned char* Utf8ToCodePageRunsSimd(const CodePageIndex& index, const unsigned char* from,
                                            const unsigned char* to, unsigned char** out, UnheldRuns& runs);

// Whether the one pass to UTF-8 beats the two steps through UTF-16 on lines
// of text at the level in use: everywhere but at AVX2, where the two steps'
// encoder, with no table rows to look up, is faster.
bool CodePageToUtf8Pays();

// How much of the SIMD unit the steps above use: 0 none (the scalar code
// does all), up to MaxSimdLevel(), the most this processor has (0 where it
// has none we use). Returns the setting before; for tests, which check each.
int MaxSimdLevel();
int UseSimdLevel(int level);

// The level a run starts with: `most`, or the one that `name` (the variable
// VESK_SIMD: none, ssse3, avx2, avx512) holds it to where that is lower; an
// unknown name or none holds nothing. For benchmarks that time each level
// in whole runs, not a setting for users.
int HeldLevel(const char* name, int most);

}  // namespace vesk::simd
