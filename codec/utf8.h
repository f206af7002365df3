// The tools' own UTF-8 encoder and decoder, between UTF-8 bytes and UTF-16
// units. Each comes in a plain form, one unit or form at a time, and a fast
// form with the same signature that must give exactly what the plain one
// gives.
#pragma once

#include <cstddef>

namespace vesk {

// Writes the UTF-8 form of each UTF-16 unit taken by itself into `out`,
// which has room for three bytes per unit and one more; returns the count of
// bytes written. Surrogates are not joined, so no four-byte form is ever
// written. The plain form of the encoder, which the fast one below must
// match byte for byte.
std::size_t EncodeUtf8(const char16_t* units, std::size_t count, unsigned char* out);

// The same encoding as EncodeUtf8, with the same room and result. Units go
// eight or sixteen at a time through the SIMD steps where the processor has
// them; otherwise runs of ASCII go eight at a time, other units one by one.
std::size_t EncodeUtf8Fast(const char16_t* units, std::size_t count, unsigned char* out);

// Decodes UTF-8 leniently into UTF-16 units, from `from` up to `to` or until
// at least `room - 1` units are made, and returns where it stopped; the
// units made are added to *count. `units` needs room for `room` units.
//
// Overlong forms and encoded surrogates are taken as the value they spell; a
// four-byte form becomes a surrogate pair. A form cut short (its lead byte
// and the continuation bytes that did follow), a byte that cannot begin a
// form, and a value above U+10FFFF each become one U+FFFD.
//
// The way back through UTF-16 decodes with it, the plain way the one pass is
// held to (it has no fast form: no tool takes that way).
const unsigned char* DecodeUtf8(const unsigned char* from, const unsigned char* to,
                                char16_t* units, std::size_t room, std::size_t* count);

}  // namespace vesk
