// senvol: UTF-8 XML to windows-1251 without a byte order mark.
#pragma once

#include <string>
#include <string_view>

#include "codepage/utf8_to_ansi.h"
#include "frame/tool_frame.h"

namespace vesk::senvol {

inline constexpr std::string_view kDeclaration = "encoding=\"UTF-8\"";
inline constexpr std::string_view kNewDeclaration = "encoding=\"windows-1251\"";

class Rules final : public LineRules {
 public:
  explicit Rules(System& system) : to_ansi_(system) {}

  // Drops the mark, converts, then rewrites the declaration.
  void FirstLine(std::string& line) override;
  void Line(std::string& line) override;
  bool LineInto(const unsigned char* bytes, std::size_t size, LineFile& output) override;

 private:
  Utf8ToAnsi to_ansi_;
};

}  // namespace vesk::senvol
