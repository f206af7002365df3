/*
 * Builds windows-1251 and UTF-8 text from seeded generators and works out in plain code what the
 * tools write for it. The line builders draw from the caller's Random, while the whole-file
 * builders seed their own, so within one build equal arguments give equal bytes. Each draw
 * advances that shared state: adding, dropping or moving one changes the text after it. Text
 * starts as windows-1251 and goes through Utf8Form, except the foreign words, which start as UTF-8
 * and go through Unheld. ScratchDir and SaveFile put the results on disk.
 */
#include "bench/sample.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "codec/windows1251.h"

namespace vesk::bench {
namespace {

// The draws that index these tables have their bounds written out (0 to 6 here, 0 to 3 below), so
// a change in length needs a change in RoughRecord too.
const char* const kTags[] = {"Name", "Address", "Purpose", "Comment", "Payer", "Bank", "Note"};
const char* const kNumberTags[] = {"Sum", "Account", "Date", "Inn"};

// One of the 64 letters, Ё or ё.
char Letter(Random& random) {
  int pick = random.Between(0, 65);
  if (pick == 64) return '\xA8';
  if (pick == 65) return '\xB8';
  // Picks 0 to 63 cover the bytes C0 to FF, where windows-1251 keeps the basic Russian letters: 0
  // gives C0, 63 gives FF.
  return static_cast<char>(0xC0 + pick);
}

// Words, with now and then a dash, a numero sign or quotes (two or three
// bytes in UTF-8), until the line is about `length` long.
void AppendWords(Random& random, std::string& line, std::size_t length) {
  // The length is tested only between words, so the last round can overshoot it: 11 letters, 11
  // bytes of quoted word and a comma with its blank take a line from length - 5 to length + 19.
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

// The result only aims at the drawn length and may miss it either way; RecordLine throws away what
// falls outside its range.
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
    // The test keeps the unsigned subtraction from being used when little room is left. With
    // length 40, six blanks and an Address tag with a five-digit id take 26 bytes and the closing
    // tag 10; 26 + 10 + 4 is not below 40, so no words are added.
    AppendWords(random, line, length > line.size() + close + 4 ? length - close - 4 : 0);
    while (!line.empty() && (line.back() == ' ' || line.back() == ',')) line.pop_back();
  }
  line += "</" + tag + ">";
  return line;
}

// The characters windows-1251 places above U+07FF, which take three bytes
// in UTF-8: the six typographic quotes, the dashes, the numero sign, the
// euro sign, the ellipsis.
const char kThreeByte[] = "\x84\x93\x94\x91\x92\x82\x96\x97\xB9\x88\x85";

char ThreeByte(Random& random) {
  // The array holds 11 characters and the closing NUL, so sizeof is 12 and the last index drawn is
  // 10; the NUL is never picked.
  return kThreeByte[random.Between(0, static_cast<int>(sizeof kThreeByte) - 2)];
}

// The encoding part must match the declaration TarvikOutput searches for, byte for byte, or that
// function leaves the lines unconverted.
const std::string kHead = "<?xml version=\"1.0\" encoding=\"windows-1251\"?>";

const char* const kExportTags[] = {"String", "Text", "Name", "Title", "Line", "Item", "Hint"};
const char* const kKeys[] = {"menu", "quest", "item", "dialog", "skill", "place"};

// Words that windows-1251 lacks a character of, each in UTF-8.
const char* const kForeignWords[] = {
    "caf\xC3\xA9", "se\xC3\xB1or", "M\xC3\xBCller", ("fa\xC3\xA7" "ade"), "sm\xC3\xB6rg\xC3\xA5s",
    "\xCE\xBB\xCF\x8C\xCE\xB3\xCE\xBF\xCF\x82", "\xCE\x91\xCE\xB8\xCE\xAE\xCE\xBD\xCE\xB1",
    "\xE6\x9D\xB1\xE4\xBA\xAC", "\xE6\xBC\xA2\xE5\xAD\x97", "\xF0\x9F\x98\x80",
    "\xF0\x9F\x8E\xAE"};

// What senvol writes for UTF-8 without a broken form: ASCII as it is, one
// '?' for each character windows-1251 lacks (none of these has one it holds).
std::string Unheld(const std::string& utf8) {
  std::string ansi;
  for (unsigned char byte : utf8) {
    if (byte < 0x80) {
      ansi += static_cast<char>(byte);
    } else if (byte >= 0xC0) {
      // Only a lead byte counts; continuation bytes, 80 to BF, match neither branch and vanish.
      // The four bytes F0 9F 98 80 thus give a single '?'.
      ansi += '?';
    }
  }
  return ansi;
}

void AddAscii(LinePair& line, const std::string& text) {
  line.ansi += text;
  line.utf8 += text;
}

}  // namespace

std::string DenseLine(Random& random) {
  const std::size_t length = static_cast<std::size_t>(random.Between(50, 94));
  std::string line;
  while (line.size() < length) {
    for (int i = random.Between(2, 11); i > 0; --i) line += Letter(random);
    // About one word in six is followed by a three-byte character.
    if (random.Between(0, 5) == 0) line += ThreeByte(random);
    line += ' ';
  }
  // One byte is one character here, so the cut cannot split a character, though it may shorten a
  // word.
  line.resize(length);
  return line;
}

LinePair ExportLine(Random& random, bool foreign) {
  const std::size_t length = static_cast<std::size_t>(random.Between(40, 80));
  LinePair line;
  const std::string tag = kExportTags[random.Between(0, 6)];
  std::string open = std::string(static_cast<std::size_t>(random.Between(2, 4)), ' ') + "<" + tag +
                     " id=\"" + std::to_string(random.Between(1, 99999)) + "\"";
  if (random.Between(0, 2) == 0) {
    open += " key=\"" + std::string(kKeys[random.Between(0, 5)]) + "_" +
            std::to_string(random.Between(1, 999)) + "\"";
  }
  AddAscii(line, open + ">");
  const std::string close = "</" + tag + ">";
  // Words up to the length, at least one.
  do {
    // The last byte is '>' only right after the opening tag, so the first word gets no blank
    // before it.
    if (line.ansi.back() != '>') AddAscii(line, " ");
    // Without `foreign` nothing is drawn here, so the same seed gives different lines with and
    // without it.
    if (foreign && random.Between(0, 9) == 0) {
      const std::string word = kForeignWords[random.Between(0, 10)];
      line.utf8 += word;
      line.ansi += Unheld(word);
      // In a do-while this goes on to the length test, so a foreign word counts too, at one byte a
      // character, as the test looks at the windows-1251 side.
      continue;
    }
    std::string word;
    for (int i = random.Between(2, 9); i > 0; --i) word += Letter(random);
    // Now and then a number, a comma or a dash, as a text has them.
    const int mark = random.Between(0, 19);
    if (mark == 0) word += ",";
    if (mark == 1) word = std::to_string(random.Between(1, 99));
    if (mark == 2) word += " \x97";
    line.ansi += word;
    line.utf8 += Utf8Form(word);
  } while (line.ansi.size() + close.size() + 4 < length);
  AddAscii(line, close);
  return line;
}

void ForeignText(std::size_t size, std::string* utf8, std::string* ansi) {
  Random random(20240614);
  *utf8 = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n";
  *ansi = kHead + "\r\n";
  // The UTF-8 side sets the size; the windows-1251 side comes out shorter, as letters there take
  // one byte instead of two.
  while (utf8->size() < size) {
    const LinePair line = ExportLine(random, true);
    *utf8 += line.utf8 + "\r\n";
    *ansi += line.ansi + "\r\n";
  }
}

std::string ShapeText(Shape shape, std::size_t size) {
  // The shape's number is part of the seed, so reordering the enum changes the texts. The dense
  // and one-line shapes therefore hold different words.
  Random random(20240611 + static_cast<int>(shape));
  std::string text = kHead;
  if (shape == Shape::kThreeByte) {
    while (text.size() < size) text += ThreeByte(random);
    return text;
  }
  const bool one_line = shape == Shape::kOneLine;
  if (!one_line) text += "\r\n";
  while (text.size() < size) {
    if (shape == Shape::kExport) {
      text += ExportLine(random, false).ansi;
    } else {
      text += shape == Shape::kMedium ? RecordLine(random) : DenseLine(random);
    }
    if (!one_line) text += "\r\n";
  }
  return text;
}

std::vector<std::string> SmallFiles(std::size_t count) {
  // One generator runs through all the files, so they differ from each other, and a larger count
  // keeps the earlier files unchanged.
  Random random(20240613);
  std::vector<std::string> files;
  for (std::size_t i = 0; i < count; ++i) {
    std::string text = kHead + "\r\n";
    for (int k = random.Between(5, 60); k > 0; --k) text += RecordLine(random) + "\r\n";
    files.push_back(std::move(text));
  }
  return files;
}

std::string RecordLine(Random& random) {
  for (;;) {
    std::string line = RoughRecord(random);
    // With CR LF these bounds become 40 and 200. A rejected line has already used up its draws, so
    // the next try differs.
    if (line.size() >= 38 && line.size() <= 198) return line;
  }
}

std::string CyrillicText(Random& random, std::size_t size) {
  std::string text;
  // The last word starts at size - 1 at the latest and adds up to 11 letters and a blank, ending
  // at size + 11, within the reserve.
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
    // The byte must be unsigned to serve as an index. C0 becomes U+0410 and is written as D0 90;
    // B9 becomes U+2116 and is written as E2 84 96.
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

ScratchDir::ScratchDir(const char* prefix) {
  const char* base = std::getenv("TMPDIR");
  // An empty TMPDIR counts as unset. mkdtemp then replaces the six X's in place, so path_ holds
  // the real name afterwards.
  path_ = std::string(base && *base ? base : "/tmp") + "/" + prefix + ".XXXXXX";
  if (!::mkdtemp(path_.data())) std::abort();
}

ScratchDir::~ScratchDir() {
  // The files go first because rmdir removes only an empty directory; a file made there without
  // File() would keep it in place.
  for (const std::string& file : files_) std::remove(file.c_str());
  ::rmdir(path_.c_str());
}

std::string ScratchDir::File(const std::string& name) {
  // This only notes the name for removal and creates nothing; the caller writes the file.
  files_.push_back(path_ + "/" + name);
  return files_.back();
}

bool SaveFile(const std::string& name, const std::string& content) {
  std::FILE* file = std::fopen(name.c_str(), "wb");
  if (!file) return false;
  bool ok = std::fwrite(content.data(), 1, content.size(), file) == content.size();
  // fclose stands first so that the file is closed even after a short write; its result counts
  // because it flushes what is still buffered.
  return std::fclose(file) == 0 && ok;
}

std::string TarvikOutput(const std::string& ansi_file) {
  std::vector<std::string> lines;
  std::size_t from = 0;
  while (from < ansi_file.size()) {
    std::size_t lf = ansi_file.find('\n', from);
    // A last line without LF runs to the end of the file, and `from` then passes the size and ends
    // the loop. A file that ends in LF gets no extra empty line from it.
    if (lf == std::string::npos) lf = ansi_file.size();
    std::string line = ansi_file.substr(from, lf - from);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(std::move(line));
    from = lf + 1;
  }
  while (lines.size() < 2) lines.emplace_back();
  std::string out = "\xEF\xBB\xBF";
  const std::string declaration = "encoding=\"windows-1251\"";
  // The position also serves as a flag after the replacement: if the first line lacks the
  // declaration, the lines below are written with their bytes unconverted, yet still with the mark
  // and CR LF.
  std::size_t at = lines[0].find(declaration);
  if (at != std::string::npos) lines[0].replace(at, declaration.size(), "encoding=\"UTF-8\"");
  for (const std::string& line : lines) out += (at != std::string::npos ? Utf8Form(line) : line) + "\r\n";
  return out;
}

}  // namespace vesk::bench
