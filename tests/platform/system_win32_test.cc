// The Win32 system calls against the real system: share modes, file types,
// a broken pipe, the existence test, code page 1251 and the command line.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "codepage/ansi_to_utf8.h"
#include "codepage/utf8_to_ansi.h"
#include "frame/io_check.h"
#include "frame/line_file.h"
#include "platform/system.h"
#include "platform/windows_api.h"
#include "tests/support/cp1251_oracle.h"

namespace vesk {
namespace {

constexpr char kReportVariable[] = "VESK_COMMAND_LINE_REPORT";

// Started again by the command-line test with kReportVariable naming a file,
// this program writes there the items of its own command line, one a line,
// and ends before any test runs.
struct CommandLineReporter {
  // Runs while the global reporter is built, before main. A length of 0 means the variable isn't
  // set, as in a normal run; a length of the buffer size or more means the path didn't fit. Both
  // return and let the tests run.
  CommandLineReporter() {
    char path[MAX_PATH];
    DWORD length = ::GetEnvironmentVariableA(kReportVariable, path, sizeof path);
    if (length == 0 || length >= sizeof path) return;
    System& system = HostSystem();
    std::string report;
    // No arguments are handed in, so CommandLine has to fetch the line from the system, which is
    // what the parent test wants to see. The line end can serve as separator because the items
    // sent by that test contain none.
    for (const std::string& item : system.CommandLine(0, nullptr)) report += item + "\n";
    FileHandle file = system.CreateFile(path, kGenericWrite, kShareRead, kCreateAlways,
                                        kAttributeNormal);
    std::uint32_t done = 0;
    bool ok = file != kInvalidFile &&
              system.WriteFile(file, reinterpret_cast<const unsigned char*>(report.data()),
                               static_cast<std::uint32_t>(report.size()), &done) &&
              done == report.size();
    // CloseHandle stands first so that it runs even after a failed write, and its result counts
    // because closing can report an error too.
    if (file != kInvalidFile) ok = system.CloseHandle(file) && ok;
    // Leaves before main, with the outcome as exit code: the parent reads 0 as a complete report.
    system.ExitProcess(ok ? 0 : 1);
  }
} reporter;

// Lets a raw handle from a Win32 call, such as a pipe end, go through the System calls. The test
// that made the handle still closes it with the Win32 call.
FileHandle Portable(HANDLE handle) { return reinterpret_cast<FileHandle>(handle); }

// Empties a folder from the inside out, since RemoveDirectoryA takes empty folders only. A path
// that doesn't exist passes quietly, which SetUp relies on. The search is closed before the folder
// is removed, because an open search keeps it in use.
void RemoveTree(const std::string& path) {
  WIN32_FIND_DATAA found;
  HANDLE search = ::FindFirstFileA((path + "\\*").c_str(), &found);
  if (search != INVALID_HANDLE_VALUE) {
    do {
      std::string name = found.cFileName;
      // Following these two entries would recurse without end or climb into the parent folder.
      if (name == "." || name == "..") continue;
      std::string full = path + "\\" + name;
      // Files get their attributes reset before deletion, because DeleteFileA refuses a read-only
      // file.
      if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
        RemoveTree(full);
      } else {
        ::SetFileAttributesA(full.c_str(), FILE_ATTRIBUTE_NORMAL);
        ::DeleteFileA(full.c_str());
      }
    } while (::FindNextFileA(search, &found));
    ::FindClose(search);
  }
  ::RemoveDirectoryA(path.c_str());
}

// Each test gets a folder of its own in the temporary folder.
class Win32Test : public ::testing::Test {
 protected:
  void SetUp() override {
    char temp[MAX_PATH];
    ASSERT_NE(::GetTempPathA(sizeof temp, temp), 0u);
    // GetTempPathA returns a path ending in a backslash, so none is added. The process id keeps
    // runs at the same time apart, the test name keeps tests apart.
    dir_ = std::string(temp) + "vesk-" + std::to_string(::GetCurrentProcessId()) + "-" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name();
    // Process ids are used again, so a folder left by an interrupted run may bear this name.
    RemoveTree(dir_);
    ASSERT_TRUE(::CreateDirectoryA(dir_.c_str(), nullptr)) << dir_;
    // The pending code is shared by the whole process; a value left by an earlier test would spoil
    // the checks on PendingIo.
    SetPendingIo(0);
  }
  void TearDown() override { RemoveTree(dir_); }

  std::string Path(const std::string& name) const { return dir_ + "\\" + name; }

  // Goes straight to Win32, as Get does, so that the calls under test are compared with something
  // independent of them.
  void Put(const std::string& name, const std::string& content) {
    HANDLE file = ::CreateFileA(Path(name).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    DWORD done = 0;
    EXPECT_TRUE(::WriteFile(file, content.data(), static_cast<DWORD>(content.size()), &done,
                            nullptr));
    ::CloseHandle(file);
  }

  std::string Get(const std::string& name) {
    // Sharing for reading only makes this opening fail while a writer has the file open, so tests
    // close their output before they call Get.
    HANDLE file = ::CreateFileA(Path(name).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    // A text that no test writes: a file that can't be opened differs from an empty one and shows
    // in the failure message.
    if (file == INVALID_HANDLE_VALUE) return "<cannot open>";
    std::string content;
    char block[512];
    DWORD got = 0;
    while (::ReadFile(file, block, sizeof block, &got, nullptr) && got > 0) content.append(block, got);
    ::CloseHandle(file);
    return content;
  }

  // Takes a full path, where Put and Get take a bare name. Nothing records the handle: the test
  // must close it, or TearDown can't delete the file.
  FileHandle OpenInput(const std::string& name) {
    return system_.CreateFile(name, kGenericRead, kShareRead, kOpenExisting, kAttributeNormal);
  }
  FileHandle OpenOutput(const std::string& name) {
    return system_.CreateFile(name, kGenericWrite, kShareRead, kCreateAlways, kAttributeNormal);
  }

  System& system_ = HostSystem();
  std::string dir_;
};

TEST_F(Win32Test, OutputNamingTheOpenInputIsASharingViolationAndTheInputIsKept) {
  Put("in.xml", "line one\r\nline two\r\n");
  FileHandle input = OpenInput(Path("in.xml"));
  ASSERT_NE(input, kInvalidFile);
  // The same spelling, another case and a dot element. Windows treats the three as one file, so
  // each must meet the sharing refusal.
  for (const std::string& name : {Path("in.xml"), Path("IN.XML"), dir_ + "\\.\\in.xml"}) {
    FileHandle output = OpenOutput(name);
    EXPECT_EQ(output, kInvalidFile) << name;
    EXPECT_EQ(system_.LastError(), kErrorSharingViolation) << name;
    // Reached when the expectation above has failed; closing keeps the wrong handle from
    // disturbing later rounds and the clean-up.
    if (output != kInvalidFile) system_.CloseHandle(output);
  }
  // Others may still read it.
  FileHandle reader = OpenInput(Path("in.xml"));
  EXPECT_NE(reader, kInvalidFile);
  if (reader != kInvalidFile) {
    EXPECT_TRUE(system_.CloseHandle(reader));
  }
  EXPECT_TRUE(system_.CloseHandle(input));
  // The openings asked for an emptied file, so intact content shows that the refusal came first.
  EXPECT_EQ(Get("in.xml"), "line one\r\nline two\r\n");
}

TEST_F(Win32Test, OpenedOutputIsCreatedOrEmptied) {
  Put("old.xml", "old content");
  for (const char* name : {"old.xml", "new.xml"}) {
    FileHandle output = OpenOutput(Path(name));
    ASSERT_NE(output, kInvalidFile) << name;
    EXPECT_TRUE(system_.CloseHandle(output));
    // For new.xml the empty text also proves that the file exists, since Get would otherwise
    // return its marker text.
    EXPECT_EQ(Get(name), "") << name;
  }
}

TEST_F(Win32Test, FailedOpeningsGiveTheSystemsCode) {
  ASSERT_TRUE(::CreateDirectoryA(Path("sub").c_str(), nullptr));
  struct Case {
    std::string name;
    bool output;
    std::uint32_t code;
  };
  // A missing file and a missing folder on the way have different codes here, where the POSIX
  // calls give the file code for both.
  const Case cases[] = {
      {Path("none.xml"), false, kErrorFileNotFound},
      {Path("nodir\\in.xml"), false, kErrorPathNotFound},
      {Path("nodir\\out.xml"), true, kErrorPathNotFound},
      {Path("sub"), true, kErrorAccessDenied},
  };
  for (const Case& c : cases) {
    FileHandle file = c.output ? OpenOutput(c.name) : OpenInput(c.name);
    EXPECT_EQ(file, kInvalidFile) << c.name;
    EXPECT_EQ(system_.LastError(), c.code) << c.name;
    if (file != kInvalidFile) system_.CloseHandle(file);
  }
}

TEST_F(Win32Test, FileTypesOfDiskFileCharacterDeviceAndPipe) {
  FileHandle disk = OpenOutput(Path("out.xml"));
  ASSERT_NE(disk, kInvalidFile);
  EXPECT_EQ(system_.GetFileType(disk), FileType::kDisk);
  system_.CloseHandle(disk);

  // NUL is the system's null device, not a file in the working folder, and needs no clean-up.
  FileHandle device = OpenOutput("NUL");
  ASSERT_NE(device, kInvalidFile);
  EXPECT_EQ(system_.GetFileType(device), FileType::kChar);
  system_.CloseHandle(device);

  HANDLE read_end, write_end;
  ASSERT_TRUE(::CreatePipe(&read_end, &write_end, nullptr, 0));
  EXPECT_EQ(system_.GetFileType(Portable(write_end)), FileType::kPipe);
  EXPECT_EQ(system_.GetFileType(Portable(read_end)), FileType::kPipe);
  ::CloseHandle(read_end);
  ::CloseHandle(write_end);
}

TEST_F(Win32Test, WritesAndReadsWholeBlocksOfEveryByteValue) {
  std::string content;
  // 300 bytes hold every value from 0 to 255 and then 0 to 43 again, so a translation of line ends
  // or a stop at a control byte would be noticed.
  for (int i = 0; i < 300; ++i) content.push_back(static_cast<char>(i & 0xFF));
  const auto* bytes = reinterpret_cast<const unsigned char*>(content.data());

  FileHandle output = OpenOutput(Path("bytes.bin"));
  ASSERT_NE(output, kInvalidFile);
  for (std::uint32_t at = 0; at < content.size(); at += 128) {
    // The offsets are 0, 128 and 256, and the last piece is 300 - 256 = 44 bytes.
    std::uint32_t count = std::min<std::uint32_t>(128, static_cast<std::uint32_t>(content.size()) - at);
    std::uint32_t done = 0;
    EXPECT_TRUE(system_.WriteFile(output, bytes + at, count, &done));
    EXPECT_EQ(done, count);
  }
  EXPECT_TRUE(system_.CloseHandle(output));
  EXPECT_EQ(Get("bytes.bin"), content);

  FileHandle input = OpenInput(Path("bytes.bin"));
  ASSERT_NE(input, kInvalidFile);
  std::string back;
  std::vector<std::uint32_t> loads;
  unsigned char buffer[128];
  std::uint32_t got = 0;
  do {
    ASSERT_TRUE(system_.ReadFile(input, buffer, sizeof buffer, &got));
    loads.push_back(got);
    // The last round appends zero bytes. The limit of ten loads below ends the loop if a read
    // never returns 0.
    back.append(reinterpret_cast<const char*>(buffer), got);
  } while (got > 0 && loads.size() < 10);
  EXPECT_EQ(loads, (std::vector<std::uint32_t>{128, 128, 44, 0}));
  EXPECT_EQ(back, content);
  EXPECT_TRUE(system_.CloseHandle(input));
}

TEST_F(Win32Test, ReadingAPipeWithoutWriterFailsWithBrokenPipe) {
  HANDLE read_end, write_end;
  ASSERT_TRUE(::CreatePipe(&read_end, &write_end, nullptr, 0));
  DWORD put = 0;
  // Three bytes fit in the pipe's buffer, so the write returns although nobody is reading yet.
  // They stay readable after the write end is closed.
  ASSERT_TRUE(::WriteFile(write_end, "abc", 3, &put, nullptr));
  ::CloseHandle(write_end);
  unsigned char buffer[128];
  std::uint32_t got = 0;
  EXPECT_TRUE(system_.ReadFile(Portable(read_end), buffer, sizeof buffer, &got));
  EXPECT_EQ(got, 3u);
  // With the buffer drained and no writer left, the read fails instead of giving 0 bytes as at the
  // end of a file. Callers have to know this code to recognise the end of a pipe.
  EXPECT_FALSE(system_.ReadFile(Portable(read_end), buffer, sizeof buffer, &got));
  EXPECT_EQ(system_.LastError(), kErrorBrokenPipe);
  ::CloseHandle(read_end);
}

TEST_F(Win32Test, LineFileReadsANamedPipeToItsEndWithoutFailure) {
  const std::string name = "\\\\.\\pipe\\vesk-test-" + std::to_string(::GetCurrentProcessId());
  // The pipe exists from here on, so the client can open it before the server waits for it.
  // ConnectNamedPipe then returns failure for a client that is already there, which is why its
  // result isn't checked. One thread can play both sides because nothing here has to wait.
  HANDLE server = ::CreateNamedPipeA(name.c_str(), PIPE_ACCESS_OUTBOUND, PIPE_TYPE_BYTE | PIPE_WAIT,
                                     1, 4096, 4096, 0, nullptr);
  ASSERT_NE(server, INVALID_HANDLE_VALUE);
  LineFile input(system_);
  input.Bind(name);
  input.OpenRead();
  ASSERT_EQ(PendingIo(), 0);
  ::ConnectNamedPipe(server, nullptr);  // the client is there already
  const std::string text = "first\r\nsecond";
  DWORD put = 0;
  // The 13 bytes fit in the 4096-byte buffer, so the write doesn't wait for a reader. With the
  // server closed afterwards, the data is followed by a broken pipe.
  ASSERT_TRUE(::WriteFile(server, text.data(), static_cast<DWORD>(text.size()), &put, nullptr));
  ::CloseHandle(server);

  std::string line;
  input.ReadLine(line);
  EXPECT_EQ(line, "first");
  // This line has no line end, so reading it runs into the broken pipe. LineFile must take that as
  // the end of the input, return the text and leave the pending code at 0.
  input.ReadLine(line);
  EXPECT_EQ(line, "second");
  EXPECT_TRUE(input.AtEnd());
  EXPECT_EQ(PendingIo(), 0);
  input.Close();
  EXPECT_EQ(TakePendingIo(), 0);
}

TEST_F(Win32Test, ExistenceTestFindsFilesAndDirectoriesAndTakesNoPatterns) {
  Put("a1.xml", "x");
  ASSERT_TRUE(::CreateDirectoryA(Path("sub").c_str(), nullptr));
  struct Case {
    std::string name;
    bool exists;
    bool directory;
  };
  // a1.xml would match each pattern.
  const Case cases[] = {
      {Path("a1.xml"), true, false}, {Path("A1.XML"), true, false},
      {"\\\\?\\" + Path("a1.xml"), true, false},
      {"\\\\?\\" + Path("a?.xml"), false, false},
      {Path("sub"), true, true},     {Path("none.xml"), false, false},
      {Path("a?.xml"), false, false}, {Path("*.xml"), false, false},
      {Path("a1.*"), false, false},  {Path("a1<xml"), false, false},
      {Path("a>.xml"), false, false},
  };
  for (const Case& c : cases) {
    EntryInfo info;
    SearchHandle search = system_.FindFirst(c.name, &info);
    if (!c.exists) {
      EXPECT_EQ(search, kInvalidSearch) << c.name;
      // A pattern has to fail with the same code as a missing file, so callers need no case of
      // their own for it.
      EXPECT_EQ(system_.LastError(), kErrorFileNotFound) << c.name;
      continue;
    }
    ASSERT_NE(search, kInvalidSearch) << c.name;
    EXPECT_EQ(info.directory, c.directory) << c.name;
    system_.FindClose(search);
  }
}

TEST(Win32CodePage, EveryByteDecodesByTheWindows1251Table) {
  unsigned char bytes[256];
  for (int i = 0; i < 256; ++i) bytes[i] = static_cast<unsigned char>(i);
  char16_t units[256] = {};
  ASSERT_EQ(HostSystem().MultiByteToWideChar(kWindows1251, bytes, 256, units, 256), 256);
  for (int i = 0; i < 256; ++i) EXPECT_EQ(units[i], testing::oracle::Windows1251()[i]) << "byte " << i;
  // Four values written out, so the result doesn't rest on the oracle table alone. Byte 0x98 has
  // no character in windows-1251 and comes through as the control character U+0098; the others are
  // the euro sign, the numero sign and the first Cyrillic capital.
  EXPECT_EQ(units[0x98], 0x0098);
  EXPECT_EQ(units[0x88], 0x20AC);
  EXPECT_EQ(units[0xB9], 0x2116);
  EXPECT_EQ(units[0xC0], 0x0410);
}

TEST(Win32CodePage, EveryCharacterEncodesBackAndOthersBecomeTheDefaultCharacter) {
  unsigned char bytes[512] = {};
  // The characters of bytes 0 to 255 in order, so the output must count from 0 to 255. That
  // includes U+0098, which has to find its way back to 0x98.
  ASSERT_EQ(HostSystem().WideCharToMultiByte(kWindows1251, testing::oracle::Windows1251().data(), 256, bytes,
                                             512),
            256);
  for (int i = 0; i < 256; ++i) EXPECT_EQ(bytes[i], i) << "character of byte " << i;

  // Characters with no look-alike in windows-1251.
  const char16_t missing[] = {0x4E2D, 0xFFFD, 0x05D0};
  ASSERT_EQ(HostSystem().WideCharToMultiByte(kWindows1251, missing, 3, bytes, 6), 3);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(bytes), 3), "???");
}

// The tools read and write what the declarations say, windows-1251, also
// where the system's ANSI code page is another one.
TEST(Win32CodePage, ConversionsUseWindows1251WhateverTheAnsiCodePage) {
  // A failure then shows which code page the machine uses, the one condition this test can't set
  // itself.
  SCOPED_TRACE("ANSI code page " + std::to_string(::GetACP()));
  const std::string ansi = "\xC0\xE1\xE2 \xA8\xB8 \xB9 \x88 \x98 \x97";
  const std::string utf8 =
      "\xD0\x90\xD0\xB1\xD0\xB2 \xD0\x81\xD1\x91 \xE2\x84\x96 \xE2\x82\xAC \xC2\x98 \xE2\x80\x94";
  AnsiToUtf8 to_utf8(HostSystem());
  Utf8ToAnsi to_ansi(HostSystem());
  std::string line = ansi;
  // Convert works in place, so the same string goes there and back, and the second check also
  // proves that nothing was lost. Letters grow to two bytes, the numero sign, euro sign and dash
  // to three.
  to_utf8.Convert(line);
  EXPECT_EQ(line, utf8);
  to_ansi.Convert(line);
  EXPECT_EQ(line, ansi);

  // A form cut short is one default character and the line goes on.
  line = "a\xC3" "b";
  // 0xC3 announces a form of two bytes, but b can't continue it. The lead byte alone becomes ?,
  // and b is kept as a character of its own.
  to_ansi.Convert(line);
  EXPECT_EQ(line, "a?b");
  // A character beyond U+FFFF reaches the system as a pair; the line survives
  // with default characters in its place (how many is the system's choice).
  line = "a\xF0\x9F\x98\x80" "b";
  to_ansi.Convert(line);
  EXPECT_TRUE(line == "a?b" || line == "a??b") << line;
}

TEST(Win32CommandLine, SplitsTheSystemsCommandLineByTheToolsRules) {
  char exe[MAX_PATH];
  // The child is this same test program. Its path is passed apart from the command line, so the
  // line can begin with the made-up name my prog.exe.
  ASSERT_NE(::GetModuleFileNameA(nullptr, exe, sizeof exe), 0u);
  char temp[MAX_PATH];
  ASSERT_NE(::GetTempPathA(sizeof temp, temp), 0u);
  const std::string report =
      std::string(temp) + "vesk-command-line-" + std::to_string(::GetCurrentProcessId()) + ".txt";

  // Quoted stretches inside items, "" where an item would begin, control
  // bytes as separators, a backslash before a quote taken as it stands (the
  // C run-time would make it a quote), bytes above 127, an unclosed quote.
  std::string command =
      "\"my prog.exe\" a \"b c\"  \"\"  d\"e f\"g \"\"h\tx\x01y c\\\"d e\" \xE9\xF1 \"open end";
  // Traced: the lone "" gives nothing, d"e f"g joins to de fg, and ""h is just h. Tab and byte 1
  // part h, x and y. In c\"d e" the backslash stays and the quote opens a stretch, giving c\d e.
  // The last quote runs to the end of the line.
  const std::vector<std::string> expected = {"my prog.exe", "a", "b c",  "de fg",   "h",
                                             "x",           "y", "c\\d e", "\xE9\xF1", "open end"};

  // The child inherits the environment, which is how its reporter learns the path. The variable is
  // cleared right after the start, before any check can leave the test, so no later child would
  // report by mistake.
  ASSERT_TRUE(::SetEnvironmentVariableA(kReportVariable, report.c_str()));
  STARTUPINFOA startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process = {};
  BOOL started = ::CreateProcessA(exe, command.data(), nullptr, nullptr, FALSE, 0, nullptr,
                                  nullptr, &startup, &process);
  ::SetEnvironmentVariableA(kReportVariable, nullptr);
  ASSERT_TRUE(started) << "error " << ::GetLastError();
  // A limit of 60 seconds, so a child that hangs makes the test fail instead of blocking the run.
  EXPECT_EQ(::WaitForSingleObject(process.hProcess, 60000), WAIT_OBJECT_0);
  // Starts at a value other than 0, so a failed query of the exit code can't look like success.
  DWORD status = 99;
  ::GetExitCodeProcess(process.hProcess, &status);
  ::CloseHandle(process.hThread);
  ::CloseHandle(process.hProcess);
  EXPECT_EQ(status, 0u);

  HANDLE file = ::CreateFileA(report.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  char block[1024];
  DWORD got = 0;
  std::string text;
  while (::ReadFile(file, block, sizeof block, &got, nullptr) && got > 0) text.append(block, got);
  ::CloseHandle(file);
  ::DeleteFileA(report.c_str());

  std::vector<std::string> items;
  // Every item in the report ends with a line feed, the last one too, so the loop stops when no
  // further one is found and leaves no remainder. An empty item would show as an empty string.
  for (std::size_t at = 0, end; (end = text.find('\n', at)) != std::string::npos; at = end + 1) {
    items.push_back(text.substr(at, end - at));
  }
  EXPECT_EQ(items, expected);
}

}  // namespace
}  // namespace vesk
