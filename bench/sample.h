// Text for the benchmarks, the same on every run: the shapes that real
// windows-1251 XML exports come in.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vesk::bench {

// splitmix64: small, fast and the same everywhere.
class Random {
 public:
  explicit Random(std::uint64_t seed) : state_(seed) {}
  std::uint64_t Next() {
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // Uniform in [low, high].
  int Between(int low, int high) {
    return low + static_cast<int>(Next() % static_cast<std::uint64_t>(high - low + 1));
  }

 private:
  std::uint64_t state_;
};

// One record line of 38 to 198 bytes (40 to 200 with its CR LF), without
// its break, in windows-1251.
std::string RecordLine(Random& random);

// A line of `size` windows-1251 bytes of Cyrillic words and blanks.
std::string CyrillicText(Random& random, std::size_t size);

// One dense line of 50 to 94 bytes (about 74 with its CR LF) without its
// break: Cyrillic words, and on average 1.5 characters a line that take
// three bytes in UTF-8 (typographic quotes, the numero sign, the euro
// sign, dashes).
std::string DenseLine(Random& random);

// One line of a dense export, 40 to 80 bytes without its break, as game
// texts and registers export them: an element with an id (and now and then
// a key) around a few Cyrillic words; about a third of its bytes above 7F.
// The same line in UTF-8 beside it, where with `foreign` about one word in
// ten holds characters windows-1251 lacks (Latin accents, Greek, CJK, emoji)
// and the windows-1251 line has what senvol writes for it: '?' for each.
struct LinePair {
  std::string ansi;
  std::string utf8;
};
LinePair ExportLine(Random& random, bool foreign);

// The export shapes, each a whole windows-1251 file of about `size` bytes
// that starts with the windows-1251 declaration:
//   kDense     CR LF lines of DenseLine();
//   kMedium    CR LF lines of RecordLine() (40 to 200 bytes of markup);
//   kOneLine   the dense text as one single line, no break at all;
//   kThreeByte one single line of dashes and typographic quotes, the text
//              whose UTF-8 form is longest (three bytes a byte);
//   kExport    CR LF lines of ExportLine() without foreign words.
enum class Shape { kDense, kMedium, kOneLine, kThreeByte, kExport };
std::string ShapeText(Shape shape, std::size_t size);

// A UTF-8 export of about `size` bytes, CR LF lines of ExportLine() with
// foreign words under the UTF-8 declaration and no mark, in `utf8`; in
// `ansi` exactly what senvol makes of it.
void ForeignText(std::size_t size, std::string* utf8, std::string* ansi);

// A folder's worth of small exports: `count` files of 5 to 60 record lines.
std::vector<std::string> SmallFiles(std::size_t count);

// A scratch directory of the run, removed at exit with every file named
// through File().
class ScratchDir {
 public:
  explicit ScratchDir(const char* prefix);
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  std::string File(const std::string& name);

 private:
  std::string path_;
  std::vector<std::string> files_;
};

// Writes a whole file; false when that failed.
bool SaveFile(const std::string& name, const std::string& content);

// The UTF-8 form of windows-1251 bytes, by the published table.
std::string Utf8Form(const std::string& ansi);

// What tarvik writes for a whole windows-1251 file that declares
// windows-1251 on its first line: the mark, the declaration rewritten, every
// line converted and ended by CR LF (and a second, empty line after a file
// of one line).
std::string TarvikOutput(const std::string& ansi_file);

}  // namespace vesk::bench
