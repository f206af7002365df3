#include "tools/tarvik/rules.h"

#include "tools/line_text.h"

namespace vesk::tarvik {

void Rules::FirstLine(std::string& line) {
  converting_ = ReplaceFirst(line, kDeclaration, kNewDeclaration);
  if (converting_) to_utf8_.Convert(line);
  if (!line.starts_with(kByteOrderMark)) line.insert(0, kByteOrderMark);
}

void Rules::Line(std::string& line) {
  if (converting_) to_utf8_.Convert(line);
}

}  // namespace vesk::tarvik
