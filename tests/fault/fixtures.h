// The small files every fault run converts, and the texts a user must see.
#pragma once

#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "codec/simd.h"
#include "frame/messages.h"
#include "platform/system.h"
#include "frame/tool_frame.h"
#include "tests/support/cp1251_oracle.h"
#include "tests/support/texts.h"
#include "tools/senvol/rules.h"
#include "tools/tarvik/rules.h"

namespace vesk::fault {

// Longer than a short string holds in place, so binding them allocates.
inline const std::string kInputName = "catalogue-of-the-library.xml";
inline const std::string kOutputName = "catalogue-converted-now.xml";
// The output exists before the run: a run that fails before opening it must
// leave it as it was.
inline const std::string kStaleOutput = "the output as it was before the run\r\n";
using testing::kCannotReadText;
using testing::kCannotWriteText;
using testing::kMark;
using testing::kNotFoundText;

struct Case {
  const char* name;
  std::string_view usage;
  std::function<std::unique_ptr<LineRules>(System&)> make_rules;
  std::string input;
  bool marks_first_line;  // the tool puts the mark in front of the first line
  // The tool's conversion asks the system for its code page's table with the
  // first call of each kind, and then only for what the table lacks.
  bool asks_for_table = false;
};

// Text in windows-1251, kept readable here as UTF-16.
inline std::string Cp1251(std::u16string_view text) {
  std::string bytes;
  for (char16_t unit : text) bytes += static_cast<char>(testing::oracle::FromUnicode(unit));
  return bytes;
}

// Several 128-byte loads, lines across load boundaries, CR LF and LF, an
// empty line, a lone CR, and characters of one, two and three UTF-8 bytes.
inline std::u16string CatalogueBody() {
  return u"<каталог>\n"
         u"  <книга автор=\"Лев Толстой\" название=\"Война и мир\">Том первый, часть первая: "
         u"«Eh bien, mon prince…» — так говорила Анна Павловна Шерер</книга>\r\n"
         u"\r\n"
         u"  <цена валюта=\"€\">1 200 — 1 500 № 7</цена>\n"
         u"  <заметка>строка с одиноким\rвозвратом каретки и длинным хвостом: ёЁ ђЂ ґҐ, "
         u"ещё немного текста, чтобы перейти границу блока</заметка>\r\n"
         u"</каталог>\n";
}

inline void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

inline std::vector<Case> Cases() {
  auto tarvik = [](System& system) -> std::unique_ptr<LineRules> {
    return std::make_unique<tarvik::Rules>(system);
  };
  auto senvol = [](System& system) -> std::unique_ptr<LineRules> {
    return std::make_unique<senvol::Rules>(system);
  };
  return {
      {"tarvik_converting", messages::kTarvikUsage, tarvik,
       Cp1251(u"<?xml version=\"1.0\" encoding=\"windows-1251\"?>\r\n" + CatalogueBody()), true, true},
      {"tarvik_copying", messages::kTarvikUsage, tarvik,
       Cp1251(u"<?xml version=\"1.0\"?>\r\n" + CatalogueBody()), true},
      {"senvol", messages::kSenvolUsage, senvol,
       kMark +
           "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
           "<каталог>\n"
           "  <книга автор=\"Лев Толстой\">Том первый 😀, часть первая: «Eh bien, mon prince…» — "
           "так говорила Анна Павловна</книга>\r\n"
           "\n"
           "  <сломано>a\xC3 b</сломано>\r\n"
           "  <цена валюта=\"€\">1 200 — 1 500 № 7, ещё немного текста, чтобы перейти "
           "границу блока</цена>\n"
           "</каталог>",
       false, true},
      // Copied lines of such lengths that one block of the output ends on
      // the CR of a line break and the next on its LF.
      {"tarvik_breaks_at_block_edges", messages::kTarvikUsage, tarvik,
       "<?xml version=\"1.0\"?>\n" + std::string(101, 'a') + "\r\n" + std::string(125, 'b') +
           "\n" + std::string(300, 'c') + "\n\nd\n",
       true},
  };
}

}  // namespace vesk::fault
