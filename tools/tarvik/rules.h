// tarvik: windows-1251 XML to UTF-8 with a byte order mark.
#pragma once

#include <string>
#include <string_view>

#include "codepage/ansi_to_utf8.h"
#include "frame/tool_frame.h"

namespace vesk::tarvik {

inline constexpr std::string_view kDeclaration = "encoding=\"windows-1251\"";
inline constexpr std::string_view kNewDeclaration = "encoding=\"UTF-8\"";

class Rules final : public LineRules {
 public:
  explicit Rules(System& system) : to_utf8_(system) {}

  // Only a first line that declares windows-1251 makes the file converted;
  // the output always starts with the mark.
  void FirstLine(std::string& line) override;
  void Line(std::string& line) override;
  bool LineInto(const unsigned char* bytes, std::size_t size, LineFile& output) override;

 private:
  AnsiToUtf8 to_utf8_;
  bool converting_ = false;
};

}  // namespace vesk::tarvik
