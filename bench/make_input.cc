// Writes the benchmark inputs, the same on every run: a windows-1251 XML
// export of CR LF lines of 40 to 200 bytes (about half the bytes Cyrillic
// letters), the exact UTF-8 form tarvik makes of it, and an export of the
// same kind written as one single line.
//
//   make_input LINES.xml LINES-UTF8.xml ONE-LINE.xml [BYTES]
#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench/sample.h"

namespace {

bool Save(const char* name, const std::string& content) {
  std::FILE* file = std::fopen(name, "wb");
  if (!file) return false;
  bool ok = std::fwrite(content.data(), 1, content.size(), file) == content.size();
  return std::fclose(file) == 0 && ok;
}

const std::string kHead = "<?xml version=\"1.0\" encoding=\"windows-1251\"?>";
const std::string kUtf8Head = "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\"?>";
const std::string kRoot = "<\xD0\xE5\xE5\xF1\xF2\xF0>";  // <Реестр>
const std::string kEnd = "</\xD0\xE5\xE5\xF1\xF2\xF0>";  // </Реестр>

}  // namespace

int main(int argc, char** argv) {
  using vesk::bench::Utf8Form;
  if (argc != 4 && argc != 5) {
    std::fprintf(stderr, "usage: make_input LINES.xml LINES-UTF8.xml ONE-LINE.xml [BYTES]\n");
    return 2;
  }
  const std::size_t target = argc == 5 ? std::strtoull(argv[4], nullptr, 10) : 64u << 20;
  if (target < 1024) {
    std::fprintf(stderr, "make_input: at least 1024 bytes\n");
    return 2;
  }

  vesk::bench::Random random(20240611);
  std::string lines = kHead + "\r\n" + kRoot + "\r\n";
  std::string utf8 = kUtf8Head + "\r\n" + Utf8Form(kRoot) + "\r\n";
  std::size_t cyrillic = 0;
  while (lines.size() + 200 + kEnd.size() < target) {
    std::string line = vesk::bench::RecordLine(random);
    for (unsigned char byte : line) cyrillic += byte >= 0xC0 || byte == 0xA8 || byte == 0xB8;
    lines += line + "\r\n";
    utf8 += Utf8Form(line) + "\r\n";
  }
  lines += kEnd + "\r\n";
  utf8 += Utf8Form(kEnd) + "\r\n";

  // Records of the same kind, one after another, without any line break.
  vesk::bench::Random one_random(20240612);
  std::string one = kHead + kRoot;
  while (one.size() < target - kEnd.size()) {
    std::string record = vesk::bench::RecordLine(one_random);
    one += record.substr(record.find('<'));
  }
  one.resize(target - kEnd.size());
  one += kEnd;

  if (!Save(argv[1], lines) || !Save(argv[2], utf8) || !Save(argv[3], one)) {
    std::perror("make_input");
    return 1;
  }
  std::fprintf(stderr,
               "make_input: %zu bytes in lines (%.0f%% of them Cyrillic letters), %zu in UTF-8, "
               "%zu in one line\n",
               lines.size(), 100.0 * static_cast<double>(cyrillic) / static_cast<double>(lines.size()),
               utf8.size(), one.size());
  return 0;
}
