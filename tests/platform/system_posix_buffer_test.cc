// The POSIX calls reach the kernel in large blocks. These tests run them on
// real files: nothing may be lost, doubled or reordered at a block
// edge, errors must surface in the call that meets them, a character device
// must still see each write at once, and both tools must give the same
// bytes as the plain definition of their output, for lines far longer than
// any block and for line breaks on every block edge.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "codec/utf8.h"
#include "codepage/ansi_to_utf8.h"
#include "codepage/block.h"
#include "frame/messages.h"
#include "platform/blocks.h"
#include "platform/system.h"
#include "frame/tool_frame.h"
#include "tests/support/cp1251_oracle.h"
#include "tests/support/temp_dir.h"
#include "tools/senvol/rules.h"
#include "tools/tarvik/rules.h"

namespace vesk {
namespace {

constexpr std::size_t kReadBlock = kBlockSize;

using testing::Slurp;
using testing::Spill;

std::size_t SizeOnDisk(const std::string& name) {
  struct stat st;
  return ::stat(name.c_str(), &st) == 0 ? static_cast<std::size_t>(st.st_size) : 0;
}

std::string Pattern(std::size_t size) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
  return bytes;
}

class PosixBufferTest : public ::testing::Test {
 protected:
  FileHandle OpenRead(const std::string& name) {
    return system_.CreateFile(name, kGenericRead, kShareRead, kOpenExisting, kAttributeNormal);
  }
  // As the line file opens its output: asking what it is decides whether
  // it is written behind.
  FileHandle OpenWrite(const std::string& name) {
    FileHandle file =
        system_.CreateFile(name, kGenericWrite, kShareRead, kCreateAlways, kAttributeNormal);
    if (file != kInvalidFile) system_.GetFileType(file);
    return file;
  }
  bool Write(FileHandle file, const std::string& bytes) {
    std::uint32_t done = 0;
    return system_.WriteFile(file, reinterpret_cast<const unsigned char*>(bytes.data()),
                             static_cast<std::uint32_t>(bytes.size()), &done);
  }

  System& system_ = HostSystem();
  testing::TempDir dir_{"vesk_buffer_test"};
};

TEST_F(PosixBufferTest, ReadsOfAnySizeGiveTheFileInOrderAcrossBlockEdges) {
  const std::string name = dir_.Path("in");
  const std::string content = Pattern(3 * kReadBlock + 77);
  Spill(name, content);
  for (std::uint32_t ask : {128u, 1000u, static_cast<std::uint32_t>(kReadBlock), 1u << 20}) {
    FileHandle file = OpenRead(name);
    ASSERT_NE(file, kInvalidFile);
    std::string got;
    std::vector<unsigned char> buffer(ask);
    std::uint32_t done = 0;
    do {
      ASSERT_TRUE(system_.ReadFile(file, buffer.data(), ask, &done));
      ASSERT_LE(done, ask);
      got.append(reinterpret_cast<const char*>(buffer.data()), done);
    } while (done != 0);
    EXPECT_TRUE(system_.CloseHandle(file));
    EXPECT_EQ(got.size(), content.size()) << "reads of " << ask;
    EXPECT_TRUE(got == content) << "reads of " << ask;
  }
}

TEST_F(PosixBufferTest, AReadErrorIsReportedWithItsCode) {
  // Offset 0 of a process's memory is never mapped: reading it fails (EIO).
  FileHandle file = OpenRead("/proc/self/mem");
  ASSERT_NE(file, kInvalidFile);
  unsigned char buffer[128];
  std::uint32_t done = 99;
  EXPECT_FALSE(system_.ReadFile(file, buffer, sizeof buffer, &done));
  EXPECT_EQ(done, 0u);
  EXPECT_EQ(system_.LastError(), kErrorReadFault);
  EXPECT_TRUE(system_.CloseHandle(file));
}

TEST_F(PosixBufferTest, WritesToADiskFileWaitForAFullBlockOrTheClose) {
  const std::string name = dir_.Path("out");
  const std::string content = Pattern(2 * kReadBlock + 300);
  FileHandle file = OpenWrite(name);
  ASSERT_NE(file, kInvalidFile);
  std::size_t at = 0;
  for (; at + 128 <= kReadBlock - 128; at += 128) ASSERT_TRUE(Write(file, content.substr(at, 128)));
  EXPECT_EQ(SizeOnDisk(name), 0u);
  for (; at < content.size(); at += 128) ASSERT_TRUE(Write(file, content.substr(at, 128)));
  EXPECT_EQ(SizeOnDisk(name), 2 * kReadBlock);
  ASSERT_TRUE(system_.CloseHandle(file));
  EXPECT_TRUE(Slurp(name) == content);
}

TEST_F(PosixBufferTest, ACharacterDeviceSeesEachWriteAtOnce) {
  // /dev/full refuses every write: the very first one must fail with the
  // disk-full code, as no byte may be held back for it.
  FileHandle file = OpenWrite("/dev/full");
  ASSERT_NE(file, kInvalidFile);
  EXPECT_FALSE(Write(file, "abc\r\n"));
  EXPECT_EQ(system_.LastError(), kErrorDiskFull);
  EXPECT_FALSE(Write(file, "def\r\n"));
  EXPECT_EQ(system_.LastError(), kErrorDiskFull);
  EXPECT_TRUE(system_.CloseHandle(file));
}

class PosixPipeTest : public PosixBufferTest {
 protected:
  // A FIFO opened for writing whose reader is gone again, so that handing
  // bytes to the kernel fails with EPIPE.
  FileHandle OpenForsakenPipe() {
    const std::string name = dir_.Path("fifo");
    if (::mkfifo(name.c_str(), 0600) != 0) return kInvalidFile;
    int reader = ::open(name.c_str(), O_RDONLY | O_NONBLOCK);
    FileHandle file = OpenWrite(name);
    ::close(reader);
    return file;
  }
};

TEST_F(PosixPipeTest, AnErrorMetAtTheCloseIsReportedByTheClose) {
  FileHandle file = OpenForsakenPipe();
  ASSERT_NE(file, kInvalidFile);
  EXPECT_EQ(system_.GetFileType(file), FileType::kPipe);
  EXPECT_TRUE(Write(file, "held back\r\n"));
  EXPECT_FALSE(system_.CloseHandle(file));
  EXPECT_EQ(system_.LastError(), kErrorNoData);

  // The handle is gone with its bytes: a new file that gets the same
  // descriptor starts empty and gets only its own bytes.
  const std::string name = dir_.Path("after");
  FileHandle next = OpenWrite(name);
  ASSERT_NE(next, kInvalidFile);
  EXPECT_TRUE(Write(next, "x"));
  EXPECT_TRUE(system_.CloseHandle(next));
  EXPECT_EQ(Slurp(name), "x");
}

TEST_F(PosixPipeTest, AnErrorMetByAFullBlockIsReportedByThatWrite) {
  FileHandle file = OpenForsakenPipe();
  ASSERT_NE(file, kInvalidFile);
  const std::string chunk(128, 'z');
  bool ok = true;
  std::size_t written = 0;
  while (ok && written <= kReadBlock) {
    ok = Write(file, chunk);
    written += chunk.size();
  }
  EXPECT_FALSE(ok);
  EXPECT_EQ(written, kReadBlock) << "the write that filled the block fails";
  EXPECT_EQ(system_.LastError(), kErrorNoData);
  EXPECT_TRUE(system_.CloseHandle(file)) << "nothing was left to hand over";
}

// --- Both tools on real files, against the plain definition of their output.

// A line of Cyrillic text with some ASCII and some signs of three UTF-8
// bytes; never CR, LF or the end mark.
std::string AnsiText(std::mt19937& random, std::size_t size) {
  static const char kOthers[] = " .,<>=\"0123456789abcxyz\xAB\xBB\x97\xB9\xA8\xB8";
  std::string text(size, '\0');
  for (char& byte : text) {
    byte = random() % 3 ? static_cast<char>(0xC0 + random() % 64)
                        : kOthers[random() % (sizeof kOthers - 1)];
  }
  return text;
}

std::string Utf8Of(const std::string& ansi) {
  std::vector<char16_t> units;
  for (unsigned char byte : ansi) units.push_back(testing::oracle::ToUnicode(byte));
  std::string out(3 * units.size() + 1, '\0');
  out.resize(EncodeUtf8(units.data(), units.size(), reinterpret_cast<unsigned char*>(out.data())));
  return out;
}

// How a line ends: CR LF, LF alone, or CR LF with a lone CR inside the
// line as well (which the reader drops).
enum class End { kCrLf, kLf, kLoneCr };

struct LineEnd {
  std::size_t lf;     // the offset of the line's LF in the file
  End end;
  std::size_t cr = 0;  // for kLoneCr: the offset of the lone CR
};

struct Input {
  std::string file;
  std::vector<std::string> lines;  // as the reader must return them
};

// The first line `head`, then lines of random text ending as given (the
// offsets rise, and leave room for what the ending needs).
Input MakeInput(const std::string& head, const std::vector<LineEnd>& ends, std::mt19937& random) {
  Input input;
  input.file = head + "\r\n";
  input.lines.push_back(head);
  for (const LineEnd& end : ends) {
    const std::size_t start = input.file.size();
    std::string line;
    if (end.end == End::kLf) {
      line = AnsiText(random, end.lf - start);
      input.file += line + "\n";
    } else if (end.end == End::kCrLf) {
      line = AnsiText(random, end.lf - 1 - start);
      input.file += line + "\r\n";
    } else {
      std::string before = AnsiText(random, end.cr - start);
      std::string after = AnsiText(random, end.lf - 1 - (end.cr + 1));
      input.file += before + "\r" + after + "\r\n";
      line = before + after;
    }
    input.lines.push_back(line);
  }
  return input;
}

// Every way a break can meet an edge of the read-ahead block E: CR at E-1
// and LF at E; CR at E and LF after it; LF as the last byte of a block; LF
// as the first; a lone CR as the last byte; an empty line right on the edge.
// Between them lines around the conversion block's length, and at the end
// a line of many blocks of every kind.
std::vector<LineEnd> EdgeEnds() {
  std::vector<LineEnd> ends;
  std::size_t at = 100;
  auto next_edge = [&] { return (at / kReadBlock + 1) * kReadBlock; };
  auto add = [&](LineEnd end) {
    ends.push_back(end);
    at = end.lf;
  };
  add({next_edge(), End::kCrLf});
  add({next_edge() + 1, End::kCrLf});
  add({next_edge(), End::kLf});
  add({next_edge() - 1, End::kLf});
  add({next_edge(), End::kLf});  // empty, its LF the first byte of a block
  const std::size_t edge = next_edge();
  add({edge + 20, End::kLoneCr, edge - 1});
  for (std::size_t length : {kConversionBlock - 1, kConversionBlock, kConversionBlock + 1}) {
    add({at + 1 + length + 1, End::kCrLf});  // `length` bytes of text
  }
  add({at + 1 + 5 * kReadBlock + 12345, End::kLf});  // far longer than any block
  add({at + 50, End::kCrLf});
  return ends;
}

std::string RunOnFiles(LineRules& rules, std::string_view usage, const std::string& in,
                    const std::string& out) {
  std::string program = "tool";
  std::vector<char*> argv = {program.data(), const_cast<char*>(in.c_str()),
                             const_cast<char*>(out.c_str()), nullptr};
  EXPECT_EQ(RunTool(HostSystem(), usage, rules, 3, argv.data()), kExitSuccess);
  return Slurp(out);
}

TEST_F(PosixBufferTest, TarvikGivesThePlainBytesForLinesOnEveryBlockEdge) {
  std::mt19937 random(251);
  Input input = MakeInput("<?xml version=\"1.0\" encoding=\"windows-1251\"?>", EdgeEnds(), random);
  const std::string in = dir_.Path("in.xml");
  const std::string out = dir_.Path("out.xml");
  Spill(in, input.file);

  std::string expected = "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n";
  for (std::size_t i = 1; i < input.lines.size(); ++i) expected += Utf8Of(input.lines[i]) + "\r\n";

  tarvik::Rules rules(HostSystem());
  std::string got = RunOnFiles(rules, messages::kTarvikUsage, in, out);
  ASSERT_EQ(got.size(), expected.size());
  EXPECT_TRUE(got == expected);
  EXPECT_EQ(Slurp(in), input.file) << "the input is untouched";
}

TEST_F(PosixBufferTest, SenvolGivesThePlainBytesForLinesOnEveryBlockEdge) {
  // The windows-1251 lines, each in UTF-8: the line ends move, but the
  // conversion and read-ahead edges still fall inside letters and breaks.
  std::mt19937 random(1252);
  Input ansi = MakeInput("<?xml version=\"1.0\" encoding=\"windows-1251\"?>", EdgeEnds(), random);
  std::string file = "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n";
  std::string expected = ansi.lines[0] + "\r\n";
  for (std::size_t i = 1; i < ansi.lines.size(); ++i) {
    file += Utf8Of(ansi.lines[i]) + (i % 2 ? "\r\n" : "\n");
    expected += ansi.lines[i] + "\r\n";
  }
  const std::string in = dir_.Path("in.xml");
  const std::string out = dir_.Path("out.xml");
  Spill(in, file);

  senvol::Rules rules(HostSystem());
  std::string got = RunOnFiles(rules, messages::kSenvolUsage, in, out);
  ASSERT_EQ(got.size(), expected.size());
  EXPECT_TRUE(got == expected);
}

}  // namespace
}  // namespace vesk
