#include "tools/tarvik/rules.h"

#include "codec/copy_bytes.h"
#include "tools/line_text.h"

namespace vesk::tarvik {

void Rules::FirstLine(std::string& line) {
  // The match is byte-exact: encoding='windows-1251' in single quotes leaves converting_ false.
  converting_ = ReplaceFirst(line, kDeclaration, kNewDeclaration);
  if (converting_) to_utf8_.Convert(line);
  // An existing mark is not doubled; an empty line becomes the three mark bytes.
  if (!line.starts_with(kByteOrderMark)) line.insert(0, kByteOrderMark);
}

void Rules::Line(std::string& line) {
  if (converting_) to_utf8_.Convert(line);
}

bool Rules::LineInto(const unsigned char* bytes, std::size_t size, LineFile& output) {
  static_assert(AnsiToUtf8::kShortRoom <= LineFile::kMadeRoom);
  if (size > AnsiToUtf8::kShortLine) return false;
  if (converting_) {
    return output.WriteMade([&](unsigned char* out) { return to_utf8_.ConvertShort(bytes, size, out); });
  }
  return output.WriteMade([&](unsigned char* out) {
    CopyBytes(out, bytes, size);
    return size;
  });
}

}  // namespace vesk::tarvik
