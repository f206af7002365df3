#include "bench/sample.h"

#include "frame/cp1251.h"

namespace vesk::bench {
namespace {

const char* const kTags[] = {"Name", "Address", "Purpose", "Comment", "Payer", "Bank", "Note"};
const char* const kNumberTags[] = {"Sum", "Account", "Date", "Inn"};

// One of the 64 letters, Ё or ё.
char Letter(Random& random) {
  int pick = random.Between(0, 65);
  if (pick == 64) return '\xA8';
  if (pick == 65) return '\xB8';
  return static_cast<char>(0xC0 + pick);
}

// Words, with now and then a dash, a numero sign or quotes (two or three
// bytes in UTF-8), until the line is about `length` long.
void AppendWords(Random& random, std::string& line, std::size_t length) {
  while (line.size() + 4 < length) {
    for (int i = random.Between(2, 11); i > 0; --i) line += Letter(random);
    int gap = random.Between(0, 40);
    if (gap == 0) {
      line += " \x97 ";
    } else if (gap == 1) {
      line += " \xB9";
      line += std::to_string(random.Between(1, 999));
    } else if (gap == 2) {
      line += " \xAB";
      for (int i = random.Between(3, 8); i > 0; --i) line += Letter(random);
      line += "\xBB";
    }
    line += gap < 6 ? ", " : " ";
  }
}

std::string RoughRecord(Random& random) {
  std::string line(static_cast<std::size_t>(random.Between(2, 6)), ' ');
  std::size_t length = static_cast<std::size_t>(random.Between(40, 200));
  std::string tag;
  if (random.Between(0, 4) == 0) {
    tag = kNumberTags[random.Between(0, 3)];
    line += "<" + tag + ">";
    while (line.size() + tag.size() + 3 < length) {
      line += std::to_string(random.Next() % 1000000000);
      line += ".";
    }
  } else {
    tag = kTags[random.Between(0, 6)];
    line += "<" + tag + " id=\"" + std::to_string(random.Between(1, 99999)) + "\">";
    std::size_t close = tag.size() + 3;
    AppendWords(random, line, length > line.size() + close + 4 ? length - close - 4 : 0);
    while (!line.empty() && (line.back() == ' ' || line.back() == ',')) line.pop_back();
  }
  line += "</" + tag + ">";
  return line;
}

}  // namespace

std::string RecordLine(Random& random) {
  for (;;) {
    std::string line = RoughRecord(random);
    if (line.size() >= 38 && line.size() <= 198) return line;
  }
}

std::string CyrillicText(Random& random, std::size_t size) {
  std::string text;
  text.reserve(size + 16);
  while (text.size() < size) {
    for (int i = random.Between(2, 11); i > 0; --i) text += Letter(random);
    text += ' ';
  }
  text.resize(size);
  return text;
}

std::string Utf8Form(const std::string& ansi) {
  std::string out;
  out.reserve(ansi.size() * 2);
  for (unsigned char byte : ansi) {
    unsigned u = cp1251::kToUnicode[byte];
    if (u < 0x80) {
      out += static_cast<char>(u);
    } else if (u < 0x800) {
      out += static_cast<char>(0xC0 | (u >> 6));
      out += static_cast<char>(0x80 | (u & 0x3F));
    } else {
      out += static_cast<char>(0xE0 | (u >> 12));
      out += static_cast<char>(0x80 | ((u >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (u & 0x3F));
    }
  }
  return out;
}

}  // namespace vesk::bench
