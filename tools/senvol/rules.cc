#include "tools/senvol/rules.h"

#include "tools/line_text.h"

namespace vesk::senvol {

void Rules::FirstLine(std::string& line) {
  // Must precede Convert, while the mark is still its three UTF-8 bytes.
  if (line.starts_with(kByteOrderMark)) line.erase(0, kByteOrderMark.size());
  to_ansi_.Convert(line);
  ReplaceFirst(line, kDeclaration, kNewDeclaration);
}

void Rules::Line(std::string& line) { to_ansi_.Convert(line); }

bool Rules::LineInto(const unsigned char* bytes, std::size_t size, LineFile& output) {
  return to_ansi_.WriteInto(bytes, size, output);
}

}  // namespace vesk::senvol
