#include "tools/tarvik/rules.h"

#include <optional>
#include <span>

#include "codec/copy_bytes.h"
#include "codepage/block.h"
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

bool Rules::LineInto(const unsigned char* bytes, std::size_t size, LineFile& output) {
  if (converting_) return to_utf8_.WriteInto(bytes, size, output);
  // Copied as it stands, up to the longest line converted straight out.
  if (size > kShortLine) return false;
  return output.WriteMade(size, [&](std::span<unsigned char> out) {
    CopyBytes(out.data(), bytes, size);
    return std::optional<std::size_t>(size);
  });
}

}  // namespace vesk::tarvik
