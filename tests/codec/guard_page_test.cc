// The fast entry points read and write no byte beyond what they are given:
// each input, and each output room of the size the entry point states, ends
// where a page that cannot be touched begins, so that one byte too far
// stops the test. Every length up to a few rounds of the widest step, at
// every SIMD level, over text of every kind of form; the results are held
// to the plain forms too.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "codec/code_page_utf8.h"
#include "codec/utf8.h"
#include "codec/windows1251.h"
#include "codepage/utf8_to_ansi.h"
#include "platform/system.h"
#include "tests/support/one_pass.h"
#include "tests/support/simd_levels.h"

namespace vesk {
namespace {

// `size` bytes that end where an inaccessible page begins.
class Guarded {
 public:
  explicit Guarded(std::size_t size) : page_(static_cast<std::size_t>(sysconf(_SC_PAGESIZE))) {
    const std::size_t pages = (size + page_ - 1) / page_ + 1;
    length_ = pages * page_;
    void* at = mmap(nullptr, length_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (at == MAP_FAILED) throw std::bad_alloc();
    map_ = static_cast<unsigned char*>(at);
    if (mprotect(map_ + length_ - page_, page_, PROT_NONE) != 0) {
      munmap(map_, length_);
      throw std::bad_alloc();
    }
    data_ = map_ + length_ - page_ - size;
  }
  ~Guarded() { munmap(map_, length_); }
  Guarded(const Guarded&) = delete;
  Guarded& operator=(const Guarded&) = delete;

  unsigned char* bytes() { return data_; }
  char16_t* units() { return reinterpret_cast<char16_t*>(data_); }

 private:
  std::size_t page_;
  std::size_t length_;
  unsigned char* map_;
  unsigned char* data_;
};

// A copy of `text` that ends at a guard page.
struct GuardedText {
  explicit GuardedText(const std::string& text) : memory(text.size()) {
    if (!text.empty()) std::memcpy(memory.bytes(), text.data(), text.size());
  }
  const unsigned char* from() { return memory.bytes(); }
  Guarded memory;
};

// Lengths around every step width (8, 16, 32, 64 bytes) and a few rounds of
// the widest.
std::vector<std::size_t> Lengths() {
  std::vector<std::size_t> lengths;
  for (std::size_t n = 0; n <= 200; ++n) lengths.push_back(n);
  return lengths;
}

// windows-1251 text of one kind: ASCII, letters, the bytes 80 to BF (most of
// them three-byte characters), or all of them mixed.
std::string AnsiText(int kind, std::size_t size, std::mt19937& random) {
  std::string text(size, '\0');
  for (char& c : text) {
    unsigned b = random() % 256;
    if (kind == 0) b %= 0x80;
    if (kind == 1) b = 0xC0 + b % 0x40;
    if (kind == 2) b = 0x80 + b % 0x40;
    c = static_cast<char>(b);
  }
  return text;
}

// UTF-8 of every shape the readers meet: the forms of windows-1251 text, and
// that text broken here and there by forms of other characters, cut forms
// and stray bytes.
std::string Utf8Text(const CodePageForms& forms, int kind, std::size_t size, std::mt19937& random) {
  static const char* const kOthers[] = {"\xC3\xA9", "\xE4\xB8\xAD", "\xF0\x9F\x98\x80", "\xD0", "\x80",
                                        "\xE2\x82", "\xC1\x81",     "\xFF"};
  std::string text;
  const std::string ansi = AnsiText(kind % 4, size, random);
  for (unsigned char b : ansi) {
    if (text.size() >= size) break;
    if (kind >= 4 && random() % 8 == 0) {
      text += kOthers[random() % 8];
    } else {
      text.append(reinterpret_cast<const char*>(forms.form[b]), forms.size[b]);
    }
  }
  text.resize(size);
  return text;
}

using GuardPageTest = testing::EachSimdLevel;

TEST_P(GuardPageTest, OnePassToUtf8) {
  testing::OnePassTables tables(HostSystem());
  ASSERT_TRUE(tables.made);
  std::mt19937 random(1);
  for (int kind = 0; kind < 4; ++kind) {
    for (std::size_t n : Lengths()) {
      const std::string line = AnsiText(kind, n, random);
      GuardedText in(line);
      Guarded out(3 * n + kCodePageSlack);
      const std::size_t made = CodePageToUtf8Fast(tables.forms, in.from(), n, out.bytes());
      ASSERT_EQ(std::string(reinterpret_cast<char*>(out.bytes()), made),
                testing::OnePassForward<CodePageToUtf8>(tables.forms, line))
          << "kind " << kind << ", " << n << " bytes";
    }
  }
}

TEST_P(GuardPageTest, OnePassBack) {
  testing::OnePassTables tables(HostSystem());
  ASSERT_TRUE(tables.made);
  std::mt19937 random(2);
  for (int kind = 0; kind < 8; ++kind) {
    for (std::size_t n : Lengths()) {
      const std::string text = Utf8Text(tables.forms, kind, n, random);
      GuardedText in(text);
      Guarded out(n + kCodePageSlack);
      unsigned char* end = out.bytes();
      const unsigned char* stop = Utf8ToCodePageFast(*tables.index, in.from(), in.from() + n, &end);
      std::string plain(n, '\0');
      unsigned char* plain_end = reinterpret_cast<unsigned char*>(plain.data());
      const unsigned char* plain_stop =
          Utf8ToCodePage(*tables.index, testing::TextBytes(text), testing::TextBytes(text) + n, &plain_end);
      plain.resize(static_cast<std::size_t>(plain_end - reinterpret_cast<unsigned char*>(plain.data())));
      ASSERT_EQ(stop - in.from(), plain_stop - testing::TextBytes(text)) << "kind " << kind << ", " << n;
      ASSERT_EQ(std::string(reinterpret_cast<char*>(out.bytes()), static_cast<std::size_t>(end - out.bytes())), plain) << "kind " << kind << ", " << n;

      // Going on behind each run the index lacks (a byte for each).
      testing::CountedRuns runs(*tables.index), plain_runs(*tables.index);
      end = out.bytes();
      ASSERT_EQ(Utf8ToCodePageFast(*tables.index, in.from(), in.from() + n, &end, runs), in.from() + n);
      plain.assign(n, '\0');
      plain_end = reinterpret_cast<unsigned char*>(plain.data());
      testing::PlainWithRuns(*tables.index, testing::TextBytes(text), testing::TextBytes(text) + n, &plain_end,
                             plain_runs);
      plain.resize(static_cast<std::size_t>(plain_end - reinterpret_cast<unsigned char*>(plain.data())));
      ASSERT_EQ(std::string(reinterpret_cast<char*>(out.bytes()), static_cast<std::size_t>(end - out.bytes())), plain)
          << "with runs, kind " << kind << ", " << n;
    }
  }
}

// The converter's way back written straight out, which reads the runs the
// index lacks itself for the system, up to a text's last byte.
TEST_P(GuardPageTest, ConverterBackWithRuns) {
  testing::OnePassTables tables(HostSystem());
  ASSERT_TRUE(tables.made);
  Utf8ToAnsi converter(HostSystem());
  std::mt19937 random(5);
  for (int kind = 4; kind < 8; ++kind) {
    for (std::size_t n : Lengths()) {
      const std::string text = Utf8Text(tables.forms, kind, n, random);
      std::string want = text;
      converter.ConvertInTwoSteps(want);
      GuardedText in(text);
      const std::size_t room = Utf8ToAnsi::ShortRoom(n);
      Guarded out(room);
      const std::optional<std::size_t> made = converter.ConvertShort(in.from(), n, {out.bytes(), room});
      ASSERT_TRUE(made.has_value()) << "kind " << kind << ", " << n;
      ASSERT_EQ(std::string(reinterpret_cast<char*>(out.bytes()), *made), want) << "kind " << kind << ", " << n;
    }
  }
}

TEST_P(GuardPageTest, Utf8Encoder) {
  std::mt19937 random(3);
  for (int kind = 0; kind < 8; ++kind) {
    for (std::size_t n : Lengths()) {
      // The units of windows-1251 text, and once in a while any unit.
      Guarded units(2 * n);
      const std::string ansi = AnsiText(kind % 4, n, random);
      for (std::size_t i = 0; i < n; ++i) {
        units.units()[i] = kind >= 4 && random() % 8 == 0 ? static_cast<char16_t>(random())
                                                           : cp1251::kToUnicode[static_cast<unsigned char>(ansi[i])];
      }
      Guarded bytes(3 * n + 1);
      std::vector<unsigned char> plain(3 * n + 1);
      const std::size_t made = EncodeUtf8Fast(units.units(), n, bytes.bytes());
      ASSERT_EQ(std::vector<unsigned char>(bytes.bytes(), bytes.bytes() + made),
                std::vector<unsigned char>(plain.begin(), plain.begin() + EncodeUtf8(units.units(), n, plain.data())))
          << "kind " << kind << ", " << n << " units";

    }
  }
}

TEST_P(GuardPageTest, Windows1251) {
  std::mt19937 random(4);
  for (int kind = 0; kind < 8; ++kind) {
    for (std::size_t n : Lengths()) {
      const int count = static_cast<int>(n);
      GuardedText in(AnsiText(kind % 4, n, random));
      Guarded units(2 * n);
      cp1251::DecodeFast(in.from(), count, units.units());
      std::vector<char16_t> want(n);
      cp1251::Decode(in.from(), count, want.data());
      ASSERT_EQ(std::u16string(units.units(), n), std::u16string(want.data(), n)) << "kind " << kind << ", " << n;

      // Back, among characters it lacks and surrogates, into room for the
      // bytes and no more.
      if (kind >= 4) {
        for (std::size_t i = 0; i < n; ++i) {
          if (random() % 8 == 0) units.units()[i] = static_cast<char16_t>(random() % 2 ? 0xD800 + random() % 0x800 : random());
        }
      }
      std::vector<unsigned char> plain(n);
      const int size = cp1251::Encode(units.units(), count, plain.data(), count);
      Guarded bytes(static_cast<std::size_t>(size));
      ASSERT_EQ(cp1251::EncodeFast(units.units(), count, bytes.bytes(), size), size) << "kind " << kind << ", " << n;
      ASSERT_EQ(std::vector<unsigned char>(bytes.bytes(), bytes.bytes() + size),
                std::vector<unsigned char>(plain.begin(), plain.begin() + size))
          << "kind " << kind << ", " << n;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(EachPath, GuardPageTest, testing::SimdLevels(), testing::SimdLevelName);

}  // namespace
}  // namespace vesk
