// Writes the benchmark inputs, the same on every run.
//
//   make_input SHAPE ANSI.xml UTF8.xml [BYTES]
//     SHAPE is dense, medium, one-line, three-byte or export (see
//     bench/sample.h); ANSI.xml gets the windows-1251 export of about BYTES
//     bytes (default 64 MiB), UTF8.xml exactly what tarvik makes of it, mark
//     included. SHAPE foreign makes the UTF-8 side first: UTF8.xml gets a
//     UTF-8 export (no mark) where one word in ten holds characters
//     windows-1251 lacks, ANSI.xml exactly what senvol makes of it.
//   make_input small DIR [FILES]
//     FILES small exports (default 2000): DIR/ansi/NNNN.xml in windows-1251
//     and DIR/utf8/NNNN.xml, what tarvik makes of each without its mark.
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/sample.h"

namespace {

int Usage() {
  std::fprintf(stderr,
               "usage: make_input dense|medium|one-line|three-byte|export|foreign ANSI.xml UTF8.xml "
               "[BYTES]\n"
               "       make_input small DIR [FILES]\n");
  return 2;
}

int Small(const std::string& dir, std::size_t count) {
  using namespace vesk::bench;
  if ((::mkdir((dir + "/ansi").c_str(), 0777) != 0 && errno != EEXIST) ||
      (::mkdir((dir + "/utf8").c_str(), 0777) != 0 && errno != EEXIST)) {
    std::perror("make_input");
    return 1;
  }
  std::size_t bytes = 0;
  const std::vector<std::string> files = SmallFiles(count);
  for (std::size_t i = 0; i < files.size(); ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "/%04zu.xml", i);
    if (!SaveFile(dir + "/ansi" + name, files[i]) ||
        !SaveFile(dir + "/utf8" + name, TarvikOutput(files[i]).substr(3))) {
      std::perror("make_input");
      return 1;
    }
    bytes += files[i].size();
  }
  std::fprintf(stderr, "make_input: %zu small files, %zu bytes on average\n", files.size(),
               bytes / files.size());
  return 0;
}

// Both files of a shape, and what they hold on the error output.
int Save(const std::string& shape, const char* ansi_name, const std::string& ansi,
         const char* utf8_name, const std::string& utf8) {
  if (!vesk::bench::SaveFile(ansi_name, ansi) || !vesk::bench::SaveFile(utf8_name, utf8)) {
    std::perror("make_input");
    return 1;
  }
  std::size_t high = 0;
  for (unsigned char byte : ansi) high += byte >= 0x80;
  std::fprintf(stderr, "make_input: %s, %zu bytes, %.0f%% of them above 7F, %zu in UTF-8\n",
               shape.c_str(), ansi.size(), 100.0 * static_cast<double>(high) / static_cast<double>(ansi.size()),
               utf8.size());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  using vesk::bench::Shape;
  if (argc < 3) return Usage();
  const std::string shape = argv[1];
  if (shape == "small") {
    if (argc > 4) return Usage();
    return Small(argv[2], argc == 4 ? std::strtoull(argv[3], nullptr, 10) : 2000);
  }
  if (argc != 4 && argc != 5) return Usage();
  const std::size_t size = argc == 5 ? std::strtoull(argv[4], nullptr, 10) : 64u << 20;
  std::string ansi, utf8;
  Shape kind;
  if (shape == "foreign") {
    vesk::bench::ForeignText(size, &utf8, &ansi);
    return Save(shape, argv[2], ansi, argv[3], utf8);
  } else if (shape == "export") {
    kind = Shape::kExport;
  } else if (shape == "dense") {
    kind = Shape::kDense;
  } else if (shape == "medium") {
    kind = Shape::kMedium;
  } else if (shape == "one-line") {
    kind = Shape::kOneLine;
  } else if (shape == "three-byte") {
    kind = Shape::kThreeByte;
  } else {
    return Usage();
  }
  ansi = vesk::bench::ShapeText(kind, size);
  utf8 = vesk::bench::TarvikOutput(ansi);
  return Save(shape, argv[2], ansi, argv[3], utf8);
}
