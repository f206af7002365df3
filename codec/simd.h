// The SIMD steps of the fast UTF-8 encoder and of the one pass, for
// processors with the SIMD units for them. Each takes only the stretch it
// can do in bulk and leaves the tail to the scalar code; where no such unit
// is at hand they take nothing.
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

// Whether the level in use has steps of the way back: where it has none,
// the scalar code goes through the text without asking them.
bool Utf8ToCodePageHasSteps();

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
