// Text for the benchmarks, the same on every run: lines of a windows-1251
// XML export, about half their bytes Cyrillic letters.
#pragma once

#include <cstdint>
#include <string>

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

// The UTF-8 form of windows-1251 bytes, by the published table.
std::string Utf8Form(const std::string& ansi);

}  // namespace vesk::bench
