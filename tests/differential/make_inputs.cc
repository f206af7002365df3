// Writes the inputs that the builds for other processors must convert to the
// very bytes the native build makes: make_inputs DIR. Each file is one input;
// its shapes aim at the places where a fast path could read a byte from the
// wrong place in a word (every byte at every place of a block), and at the
// edges of the plain paths (malformed forms, marks, line ends, long lines).
#include <cstdio>
#include <fstream>
#include <initializer_list>
#include <string>
#include <vector>

namespace {

const std::string kDeclared1251 = "<?xml version=\"1.0\" encoding=\"windows-1251\"?>\n";
const std::string kDeclaredUtf8 = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
const std::string kMark = "\xEF\xBB\xBF";

std::string Byte(unsigned value) { return std::string(1, static_cast<char>(value)); }

// Every byte but the three that end a line or the input.
bool InLine(unsigned value) { return value != 0x0A && value != 0x0D && value != 0x1A; }

class Writer {
 public:
  explicit Writer(std::string dir) : dir_(std::move(dir)) {}

  bool Write(const std::string& label, const std::string& bytes) {
    char number[8];
    std::snprintf(number, sizeof number, "%03d-", count_++);
    std::ofstream out(dir_ + "/" + number + label, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return ok_ = ok_ && out.good();
  }

  bool ok() const { return ok_; }

 private:
  std::string dir_;
  int count_ = 0;
  bool ok_ = true;
};

// Every byte value at `place` of a block of `size` bytes of `filler`, one
// line each; 0x1A, which ends the input, comes last.
std::string EveryByteAt(std::size_t size, std::size_t place, const std::string& filler) {
  std::string text = kDeclared1251;
  for (unsigned value = 0; value < 0x100; ++value) {
    if (value == 0x1A) continue;
    std::string block(size, filler[0]);
    block[place] = static_cast<char>(value);
    text += block + "\n";
  }
  std::string last(size, filler[0]);
  last[place] = 0x1A;
  return text + last + "\n";
}

// Lines of 0 to 300 bytes, cycling through every byte that stays in a line
// from `first` on.
std::string LinesOfEveryLength(unsigned first) {
  std::string text = kDeclared1251;
  unsigned value = first;
  for (std::size_t length = 0; length <= 300; ++length) {
    for (std::size_t i = 0; i < length; ++i) {
      do value = (value + 1) & 0xFF;
      while (!InLine(value));
      text += Byte(value);
    }
    text += "\r\n";
  }
  return text;
}

// `form` behind 0 to 40 ASCII bytes, then more text, one line each: the form
// meets every place of a block.
std::string AtEveryPlace(const std::string& first_line, const std::string& form) {
  std::string text = first_line;
  for (std::size_t k = 0; k <= 40; ++k) text += std::string(k, 'a') + form + "bc\xD0\x90\n";
  return text;
}

// A line of `length` bytes: Cyrillic letters (or ASCII), an LF, another.
std::string LineOf(std::size_t length, bool letters) {
  std::string line;
  for (std::size_t i = 0; i < length; ++i) {
    line += letters ? Byte(0xC0 + i % 64) : Byte('a' + i % 26);
  }
  return line;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_inputs DIR\n");
    return 2;
  }
  Writer out(argv[1]);

  for (std::size_t size : {16u, 32u}) {
    for (std::size_t place = 0; place < size; ++place) {
      for (const char* filler : {"a", "\xE0"}) {
        out.Write("byte-" + std::to_string(place) + "-of-" + std::to_string(size) +
                      (filler[0] == 'a' ? "-in-ascii" : "-in-letters"),
                  EveryByteAt(size, place, filler));
      }
    }
  }
  for (unsigned first : {0x00u, 0x40u, 0x80u, 0xC0u}) {
    out.Write("lengths-from-" + std::to_string(first), LinesOfEveryLength(first));
  }

  // Forms the decoder takes, and the ones that empty a line.
  const std::vector<std::pair<const char*, std::string>> forms = {
      {"two-byte", "\xD0\x90\xD1\x8F"},
      {"three-byte", "\xE2\x84\x96\xE2\x82\xAC"},
      {"cut-two-byte", "\xC3"},
      {"lead-then-ascii", "\xC3x"},
      {"cut-three-byte", "\xE2\x82"},
      {"lone-continuation", "\x80"},
      {"two-continuations", "\x80\x80"},
      {"overlong-zero", "\xC0\x80"},
      {"overlong-a", "\xC1\x81"},
      {"overlong-three", "\xE0\x80\xAF"},
      {"four-byte", "\xF0\x9F\x98\x80"},
      {"f8-lead", "\xF8\xBF\xBF"},
      {"high-surrogate", "\xED\xA0\x80"},
      {"low-surrogate", "\xED\xB0\x80"},
      {"surrogate-pair", "\xED\xA0\xBD\xED\xB8\x80"},
      {"not-in-1251", "\xC3\xA9\xE4\xB8\xAD\xEF\xBF\xBF"},
      {"mark-inside", kMark},
  };
  for (const auto& [label, form] : forms) out.Write("form-" + std::string(label), AtEveryPlace(kDeclaredUtf8, form));

  // First lines: marks and declarations.
  out.Write("mark-declared-utf8", kMark + kDeclaredUtf8 + "\xD0\x90\n");
  out.Write("mark-declared-1251", kMark + kDeclared1251 + "\xC0\n");
  out.Write("mark-alone", kMark);
  out.Write("mark-twice", kMark + kMark + "x\n");
  out.Write("undeclared", "<a>\xC0\xC1</a>\n\xD0\x90\n");
  out.Write("declaration-later", "x\n" + kDeclared1251);

  // Line ends, the end mark, zero bytes.
  out.Write("lone-cr", kDeclared1251 + "a\rb\r\n\rc\r");
  out.Write("cr-cr-lf", kDeclared1251 + "a\r\r\nb");
  out.Write("end-mark-inside", kDeclared1251 + "ab\x1A" "cd\nef\n");
  out.Write("end-mark-first", "\x1A" + kDeclared1251);
  out.Write("zero-bytes", kDeclared1251 + std::string("a\0b\n\0\n\0\0\xC0\0", 11));
  out.Write("empty", "");
  out.Write("no-line-end", kDeclared1251 + "\xC0\xC1\xC2");

  // Lines around the line file's buffer of 128 bytes, ASCII and letters.
  for (std::size_t length : {127u, 128u, 129u, 255u, 256u, 257u}) {
    for (bool letters : {false, true}) {
      std::string text = kDeclared1251;
      for (int i = 0; i < 3; ++i) text += LineOf(length, letters) + (i == 1 ? "\r\n" : "\n");
      out.Write("line-" + std::to_string(length) + (letters ? "-letters" : "-ascii"), text);
    }
  }

  // One line of 5 MB: letters, each windows-1251 byte now and then.
  std::string big = kDeclared1251;
  for (std::size_t i = 0; big.size() < 5 * 1024 * 1024; ++i) {
    unsigned value = i % 7 == 6 ? (i / 7) & 0xFF : 0xC0 + i % 64;
    big += Byte(InLine(value) ? value : 'x');
  }
  out.Write("one-line-of-5-mb", big + "\n");

  if (!out.ok()) {
    std::fprintf(stderr, "make_inputs: cannot write to %s\n", argv[1]);
    return 1;
  }
  return 0;
}
