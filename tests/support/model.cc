#include "tests/support/model.h"

#include <cstdint>
#include <cstdio>
#include <vector>

#include "tests/support/cp1251_oracle.h"

namespace model {
namespace {

using Bytes = std::vector<unsigned char>;

Bytes ToBytes(const std::string& text) { return Bytes(text.begin(), text.end()); }

std::string FromBytes(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

// What UTF-8 decoding yields: a code point, or a stretch that is no character.
constexpr std::uint32_t kBad = 0xFFFFFFFF;

// UTF-8 as the reverse converter reads it. A lead byte C0-DF wants one
// continuation byte (80-BF), E0-EF two, F0-F7 three; what they spell is
// taken as it is, overlong or surrogate. A lead whose continuation bytes run
// out early is one bad stretch together with those that did come, and the
// next byte starts afresh. A byte that cannot lead (80-BF, F8-FF) is a bad
// stretch by itself, and so is a four-byte form above U+10FFFF.
std::vector<std::uint32_t> DecodeUtf8(const Bytes& s) {
  std::vector<std::uint32_t> out;
  std::size_t i = 0;
  while (i < s.size()) {
    unsigned b = s[i];
    if (b <= 0x7F) {
      out.push_back(b);
      i += 1;
      continue;
    }
    std::size_t want;
    std::uint32_t value;
    if (b >= 0xC0 && b <= 0xDF) {
      want = 1;
      value = b - 0xC0;
    } else if (b >= 0xE0 && b <= 0xEF) {
      want = 2;
      value = b - 0xE0;
    } else if (b >= 0xF0 && b <= 0xF7) {
      want = 3;
      value = b - 0xF0;
    } else {
      out.push_back(kBad);
      i += 1;
      continue;
    }
    std::size_t j = i + 1;
    std::size_t got = 0;
    while (got < want && j < s.size() && s[j] >= 0x80 && s[j] <= 0xBF) {
      value = value * 64 + (s[j] - 0x80);
      ++j;
      ++got;
    }
    if (got < want || value > 0x10FFFF) {
      out.push_back(kBad);
    } else {
      out.push_back(value);
    }
    i = j;
  }
  return out;
}

// The byte for a character, or '?' where the code page lacks it.
unsigned char ByteFor(std::uint32_t c) {
  const int byte = c < 0x10000 ? vesk::testing::oracle::FromUnicode(static_cast<char16_t>(c)) : -1;
  return byte < 0 ? '?' : static_cast<unsigned char>(byte);
}

// UTF-8 of one 16-bit unit; a unit at or above U+0800 takes three bytes,
// surrogates included (none arise from windows-1251).
void PutUtf8(std::uint32_t u, Bytes& out) {
  if (u < 0x80) {
    out.push_back(static_cast<unsigned char>(u));
  } else if (u < 0x800) {
    out.push_back(static_cast<unsigned char>(0xC0 + u / 64));
    out.push_back(static_cast<unsigned char>(0x80 + u % 64));
  } else {
    out.push_back(static_cast<unsigned char>(0xE0 + u / 4096));
    out.push_back(static_cast<unsigned char>(0x80 + u / 64 % 64));
    out.push_back(static_cast<unsigned char>(0x80 + u % 64));
  }
}

bool IsHigh(std::uint32_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool IsLow(std::uint32_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

const std::string kMark = "\xEF\xBB\xBF";

bool ReplaceFirst(std::string& s, const std::string& from, const std::string& to) {
  std::size_t at = s.find(from);
  if (at == std::string::npos) return false;
  s = s.substr(0, at) + to + s.substr(at + from.size());
  return true;
}

// The lines the tools see: the input ends at its first 1A; lines end at LF;
// every CR is gone; a last line without LF counts; there are never fewer
// than two lines, since the frame always reads a second one.
std::vector<std::string> Lines(const std::string& input) {
  std::string text = input.substr(0, input.find('\x1A'));
  std::vector<std::string> lines(1);
  for (char c : text) {
    if (c == '\n') {
      lines.emplace_back();
    } else if (c != '\r') {
      lines.back() += c;
    }
  }
  if (text.empty() || text.back() == '\n') lines.pop_back();
  while (lines.size() < 2) lines.emplace_back();
  return lines;
}

std::string Join(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& line : lines) out += line + "\r\n";
  return out;
}

}  // namespace

std::string AnsiToUtf8(const std::string& bytes) {
  Bytes out;
  for (unsigned char b : bytes) PutUtf8(vesk::testing::oracle::ToUnicode(b), out);
  return FromBytes(out);
}

std::string Utf8ToAnsi(const std::string& bytes) {
  // Characters to 16-bit units first, the way the system gets them.
  std::vector<std::uint32_t> units;
  for (std::uint32_t c : DecodeUtf8(ToBytes(bytes))) {
    if (c == kBad) {
      units.push_back(0xFFFD);
    } else if (c >= 0x10000) {
      units.push_back(0xD800 + (c - 0x10000) / 1024);
      units.push_back(0xDC00 + (c - 0x10000) % 1024);
    } else {
      units.push_back(c);
    }
  }
  // A high surrogate with a low one after it is one character.
  Bytes out;
  for (std::size_t i = 0; i < units.size(); ++i) {
    if (IsHigh(units[i]) && i + 1 < units.size() && IsLow(units[i + 1])) {
      out.push_back('?');
      ++i;
    } else {
      out.push_back(ByteFor(units[i]));
    }
  }
  return FromBytes(out);
}

std::string Tarvik(const std::string& input) {
  std::vector<std::string> lines = Lines(input);
  bool convert = ReplaceFirst(lines[0], "encoding=\"windows-1251\"", "encoding=\"UTF-8\"");
  for (std::string& line : lines) {
    if (convert) line = AnsiToUtf8(line);
  }
  if (!lines[0].starts_with(kMark)) lines[0] = kMark + lines[0];
  return Join(lines);
}

std::string Senvol(const std::string& input) {
  std::vector<std::string> lines = Lines(input);
  if (lines[0].starts_with(kMark)) lines[0] = lines[0].substr(kMark.size());
  for (std::string& line : lines) line = Utf8ToAnsi(line);
  ReplaceFirst(lines[0], "encoding=\"UTF-8\"", "encoding=\"windows-1251\"");
  return Join(lines);
}

std::string Difference(const std::string& got, const std::string& want) {
  std::size_t at = 0;
  while (at < got.size() && at < want.size() && got[at] == want[at]) ++at;
  std::string text = "sizes " + std::to_string(got.size()) + " and " +
                     std::to_string(want.size()) + ", first difference at " +
                     std::to_string(at) + "\n";
  for (const auto& [label, bytes] : {std::pair{"  got:  ", &got}, std::pair{"  want: ", &want}}) {
    text += label;
    std::size_t from = at < 16 ? 0 : at - 16;
    for (std::size_t i = from; i < bytes->size() && i < at + 16; ++i) {
      char cell[4];
      std::snprintf(cell, sizeof cell, "%02X ", static_cast<unsigned char>((*bytes)[i]));
      text += cell;
    }
    text += "\n";
  }
  return text;
}

}  // namespace model
