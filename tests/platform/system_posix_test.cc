// The POSIX system calls, on real files in a fresh temporary directory.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "platform/system.h"
#include "tests/support/cp1251_oracle.h"
#include "tests/support/temp_dir.h"

namespace vesk {
namespace {

using testing::Slurp;
using testing::Spill;

// Gives every test a fresh directory and records the handles opened through OpenInput and
// OpenOutput, so that a test stopped by a failed ASSERT still has its files closed. TearDown runs
// before the members are destroyed, so these handles are closed while the directory object still
// exists.
class HostSystemTest : public ::testing::Test {
 protected:
  // An empty path would turn Path("x") into "/x" in the root directory. The fatal check in SetUp
  // keeps the test body from running in that case.
  void SetUp() override {
    ASSERT_FALSE(temp.path().empty());
    dir = temp.path().string();
  }

  void TearDown() override {
    for (FileHandle handle : handles) sys.CloseHandle(handle);
  }

  // Plain joining with no tidying: Path("./x") stays dir/./x, which the share mode test needs for
  // its different spellings of one file.
  std::string Path(const std::string& name) const { return dir + "/" + name; }

  // A failure is handed back as kInvalidFile and not asserted here, so that tests of refused
  // openings can look at the handle and at LastError themselves.
  FileHandle OpenInput(const std::string& path) {
    return Keep(sys.CreateFile(path, kGenericRead, kShareRead, kOpenExisting, kAttributeNormal));
  }
  FileHandle OpenOutput(const std::string& path) {
    return Keep(sys.CreateFile(path, kGenericWrite, kShareRead, kCreateAlways, kAttributeNormal));
  }
  // The handle must come from OpenInput or OpenOutput and still be open, since erase needs an
  // element that was found. It leaves the list before the close: otherwise TearDown would close it
  // a second time, perhaps hitting a newer file that got the same descriptor.
  void Close(FileHandle handle) {
    handles.erase(std::find(handles.begin(), handles.end(), handle));
    EXPECT_TRUE(sys.CloseHandle(handle));
  }

  // A set, because a directory is listed in no fixed order. The iterator leaves out the dot and
  // dot-dot entries, so a fresh directory gives an empty set.
  std::set<std::string> Entries() const {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
      names.insert(entry.path().filename().string());
    }
    return names;
  }

  System& sys = HostSystem();
  testing::TempDir temp{"vesk-system"};
  std::string dir;

 private:
  // Failed openings stay off the list, so TearDown doesn't pass kInvalidFile to CloseHandle.
  FileHandle Keep(FileHandle handle) {
    if (handle != kInvalidFile) handles.push_back(handle);
    return handle;
  }
  std::vector<FileHandle> handles;
};

// ---- opening and its error codes -----------------------------------------

TEST_F(HostSystemTest, OpeningFailuresGiveWindowsCodes) {
  // These two entries serve the rows below, and they are also the full listing that the end of the
  // test expects.
  Spill(Path("file"), "x");
  std::filesystem::create_directory(Path("sub"));
  struct Case {
    const char* label;
    std::string path;
    bool output;
    std::uint32_t code;
  };
  // A plain file used as a directory on the way is ENOTDIR and gives the path code, unlike ENOENT.
  // POSIX lets a directory be opened for reading, so refusing it as input takes a check beyond the
  // open itself. The name of 300 letters is over the usual limit of 255 and stands for errors that
  // get the general code.
  const Case cases[] = {
      {"missing input", Path("missing"), false, kErrorFileNotFound},
      // ENOENT means both a missing file and a missing directory on the way.
      {"input under a missing directory", Path("nodir/x"), false, kErrorFileNotFound},
      {"output under a missing directory", Path("nodir/x"), true, kErrorFileNotFound},
      {"input under a file", Path("file/x"), false, kErrorPathNotFound},
      {"output under a file", Path("file/x"), true, kErrorPathNotFound},
      {"directory as output", Path("sub"), true, kErrorAccessDenied},
      {"directory as input", Path("sub"), false, kErrorAccessDenied},
      {"empty name", "", false, kErrorFileNotFound},
      {"name the system refuses", Path(std::string(300, 'n')), true, kErrorGenFailure},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    FileHandle handle = c.output ? OpenOutput(c.path) : OpenInput(c.path);
    EXPECT_EQ(handle, kInvalidFile);
    EXPECT_EQ(sys.LastError(), c.code);
  }
  // Half of the point is what refused openings leave behind: no new entry from kCreateAlways, and
  // the plain file still with its content.
  EXPECT_EQ(Entries(), (std::set<std::string>{"file", "sub"}));
  EXPECT_EQ(Slurp(Path("file")), "x");
}

// The mode asked for is 0666 less the mask: 0022 gives 0644, 0027 gives 0640 and 0777 gives 0.
// Even with mode 0 the creating open succeeds, since the new permissions count for later openings.
TEST_F(HostSystemTest, OutputIsCreatedWithTheUmaskApplied) {
  for (mode_t mask : {0022, 0027, 0000, 0777}) {
    SCOPED_TRACE(mask);
    // The number is written in decimal, so the masks give new18, new23, new0 and new511, a fresh
    // name for each round.
    const std::string path = Path("new" + std::to_string(mask));
    // The mask belongs to the whole process. It is changed for just the one opening and put back
    // before the first ASSERT that could leave the test.
    mode_t old = ::umask(mask);
    FileHandle out = OpenOutput(path);
    ::umask(old);
    ASSERT_NE(out, kInvalidFile);
    struct stat st;
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0666 & ~mask);
    Close(out);
  }
}

TEST_F(HostSystemTest, OutputEmptiesAnExistingFileAndWritesFromItsStart) {
  const std::string path = Path("old");
  // Far longer than the three bytes written later, so that anything left of the old content would
  // show.
  Spill(path, std::string(1000, 'o'));
  ::chmod(path.c_str(), 0600);
  FileHandle out = OpenOutput(path);
  ASSERT_NE(out, kInvalidFile);
  // Asked before the first write: the opening itself must empty the file, not a later write or the
  // close.
  EXPECT_EQ(std::filesystem::file_size(path), 0u);
  std::uint32_t done = 0;
  EXPECT_TRUE(sys.WriteFile(out, reinterpret_cast<const unsigned char*>("abc"), 3, &done));
  EXPECT_EQ(done, 3u);
  // Closed before the content is compared, because written bytes may be held back until then.
  Close(out);
  EXPECT_EQ(Slurp(path), "abc");
  struct stat st;
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);  // an existing file keeps its mode
}

TEST_F(HostSystemTest, ReadsInChunksFromTheFirstByteThenZeroAtTheEnd) {
  std::string content;
  // The cast wraps after 255, so each byte value occurs, NUL, CR and LF among them, followed by 0
  // to 43 again. Any translation of text on the way would change the content or the counts.
  for (int i = 0; i < 300; ++i) content.push_back(static_cast<char>(i));
  Spill(Path("in"), content);
  FileHandle in = OpenInput(Path("in"));
  ASSERT_NE(in, kInvalidFile);
  std::string got;
  std::vector<std::uint32_t> counts;
  unsigned char buffer[128];
  // Four rounds are expected: 300 bytes come as 128, 128 and 44, then 0 for the end. The limit of
  // ten stops the test if the zero never comes.
  for (int guard = 0; guard < 10; ++guard) {
    // A value no read here should give, so a call that forgets to set the count shows up in the
    // list.
    std::uint32_t done = 99;
    ASSERT_TRUE(sys.ReadFile(in, buffer, 128, &done));
    counts.push_back(done);
    if (done == 0) break;
    got.append(reinterpret_cast<const char*>(buffer), done);
  }
  EXPECT_EQ(counts, (std::vector<std::uint32_t>{128, 128, 44, 0}));
  EXPECT_EQ(got, content);
}

// ---- share modes -----------------------------------------------------------

TEST_F(HostSystemTest, FileHeldForReadingCannotBeOpenedForWritingByAnyPath) {
  // The kernel walks through sub when it resolves sub/../x, so the directory has to exist for that
  // spelling to reach the file.
  std::filesystem::create_directory(Path("sub"));
  const std::string target = Path("x");
  Spill(target, "precious\n");
  ASSERT_EQ(::symlink(target.c_str(), Path("link").c_str()), 0);
  ASSERT_EQ(::symlink("x", Path("rel-link").c_str()), 0);
  // A hard link is a second name with nothing in its path that leads back to x. Comparing resolved
  // paths would miss it; the file's identity has to be compared.
  ASSERT_EQ(::link(target.c_str(), Path("hard").c_str()), 0);

  // Relative names resolve against the working directory; restore it after.
  struct WorkingDirectory {
    int saved = ::open(".", O_RDONLY | O_DIRECTORY);
    ~WorkingDirectory() {
      if (saved >= 0 && ::fchdir(saved) == 0) ::close(saved);
    }
  } cwd;
  ASSERT_GE(cwd.saved, 0);
  ASSERT_EQ(::chdir(dir.c_str()), 0);

  FileHandle in = OpenInput(target);
  ASSERT_NE(in, kInvalidFile);
  // The relative spellings work because of the chdir above. Together the list covers dots, a
  // doubled slash, both symbolic links and the hard link.
  const std::string aliases[] = {target,         "x",          "./x",         Path("./x"),
                                 Path("sub/../x"), "sub/../x", Path("link"), "rel-link",
                                 Path("hard"),   dir + "//x"};
  for (const std::string& alias : aliases) {
    SCOPED_TRACE(alias);
    EXPECT_EQ(OpenOutput(alias), kInvalidFile);
    EXPECT_EQ(sys.LastError(), kErrorSharingViolation);
    // Read after each attempt: the refusal must come before the file is emptied. An open that
    // truncates first and checks for sharing afterwards would return the right code and still lose
    // the content.
    EXPECT_EQ(Slurp(target), "precious\n");
  }
  // Other readers may come and go.
  FileHandle second = OpenInput(Path("hard"));
  ASSERT_NE(second, kInvalidFile);
  Close(second);
  // One reader has closed, the first still holds the file, so writing must stay refused. This
  // matters with POSIX record locks, where closing any descriptor of a file drops the locks the
  // process has on it.
  EXPECT_EQ(OpenOutput("link"), kInvalidFile);
  EXPECT_EQ(sys.LastError(), kErrorSharingViolation);

  // The first reader still reads the untouched file.
  unsigned char buffer[128];
  std::uint32_t done = 0;
  EXPECT_TRUE(sys.ReadFile(in, buffer, sizeof buffer, &done));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(buffer), done), "precious\n");

  // Once closed, the name is free for writing again.
  Close(in);
  FileHandle out = OpenOutput("./x");
  EXPECT_NE(out, kInvalidFile);
  if (out != kInvalidFile) Close(out);
  // The last opening used kCreateAlways, so success also means that the old text is gone.
  EXPECT_EQ(Slurp(target), "");
}

TEST_F(HostSystemTest, TwoReadersCoexistAndADifferentFileIsFree) {
  Spill(Path("a"), "a");
  Spill(Path("b"), "b");
  // The handles of this test are left to TearDown, so both readers and the writer are open at the
  // same time.
  FileHandle first = OpenInput(Path("a"));
  FileHandle second = OpenInput(Path("a"));
  EXPECT_NE(first, kInvalidFile);
  EXPECT_NE(second, kInvalidFile);
  // A copy with the same content is another file.
  FileHandle out = OpenOutput(Path("b"));
  EXPECT_NE(out, kInvalidFile);
}

// ---- file types and write errors -----------------------------------------

TEST_F(HostSystemTest, FileTypes) {
  FileHandle disk = OpenOutput(Path("regular"));
  ASSERT_NE(disk, kInvalidFile);
  EXPECT_EQ(sys.GetFileType(disk), FileType::kDisk);

  FileHandle null = OpenOutput("/dev/null");
  ASSERT_NE(null, kInvalidFile);
  EXPECT_EQ(sys.GetFileType(null), FileType::kChar);
  std::uint32_t done = 0;
  EXPECT_TRUE(sys.WriteFile(null, reinterpret_cast<const unsigned char*>("abc"), 3, &done));
  // The device discards the bytes but must still report the full count, or a caller would take it
  // for a short write.
  EXPECT_EQ(done, 3u);
}

TEST_F(HostSystemTest, FifoIsAPipeAndAVanishedReaderIsAWriteError) {
  const std::string fifo = Path("fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // A reader first, so that opening for writing does not wait.
  int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  // Not kept for the tear-down: this test closes it, and the close fails.
  FileHandle out = sys.CreateFile(fifo, kGenericWrite, kShareRead, kCreateAlways, kAttributeNormal);
  ASSERT_NE(out, kInvalidFile);
  EXPECT_EQ(sys.GetFileType(out), FileType::kPipe);
  std::uint32_t done = 0;
  // Success with a count of 3 means here that the bytes were accepted, not that they were
  // delivered.
  EXPECT_TRUE(sys.WriteFile(out, reinterpret_cast<const unsigned char*>("abc"), 3, &done));
  // A pipe is written behind: nothing reaches the reader before the close
  // (or a full block).
  char got[8] = {};
  // The reader doesn't block, so an empty pipe with a writer still open gives -1. A 0 would mean
  // that the writer is gone, and 3 that the bytes were passed on too early.
  EXPECT_EQ(::read(reader, got, sizeof got), -1);
  ::close(reader);
  // The lost reader must not kill the process (no SIGPIPE) but fail the
  // close that hands the bytes over.
  EXPECT_FALSE(sys.CloseHandle(out));
  EXPECT_EQ(sys.LastError(), kErrorNoData);
}

TEST_F(HostSystemTest, FullDeviceGivesDiskFull) {
  // The device is not found on every POSIX system, and without it the test has nothing to measure.
  if (::access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full here";
  FileHandle full = OpenOutput("/dev/full");
  ASSERT_NE(full, kInvalidFile);
  EXPECT_EQ(sys.GetFileType(full), FileType::kChar);
  std::uint32_t done = 0;
  // Three bytes are far less than a block, so the failure shows that writes to a character device
  // are not held back.
  EXPECT_FALSE(sys.WriteFile(full, reinterpret_cast<const unsigned char*>("abc"), 3, &done));
  EXPECT_EQ(sys.LastError(), kErrorDiskFull);
}

// ---- existence test and names ----------------------------------------------

TEST_F(HostSystemTest, FindFirstTellsFilesFromDirectoriesAndMissingNames) {
  Spill(Path("file"), "");
  std::filesystem::create_directory(Path("sub"));
  ASSERT_EQ(::symlink("file", Path("to-file").c_str()), 0);
  ASSERT_EQ(::symlink("sub", Path("to-sub").c_str()), 0);
  // The link itself exists but its target doesn't. The row expects not found, so the test must
  // follow links, as stat does and lstat doesn't.
  ASSERT_EQ(::symlink("gone", Path("dangling").c_str()), 0);
  ::chmod(Path("file").c_str(), 0);  // whether it can be read is not asked here
  // The code is compared in rows that are not found; the 0 in the other rows is a filler.
  struct Case {
    std::string name;
    bool found;
    bool directory;
    std::uint32_t code;
  };
  // Both * and fil? would match file if they were taken as patterns, so finding nothing shows that
  // they are plain names.
  const Case cases[] = {
      {"file", true, false, 0},          {"sub", true, true, 0},
      {"to-file", true, false, 0},       {"to-sub", true, true, 0},
      {"dangling", false, false, kErrorFileNotFound},
      {"missing", false, false, kErrorFileNotFound},
      {"file/x", false, false, kErrorPathNotFound},
      {"*", false, false, kErrorFileNotFound},
      {"fil?", false, false, kErrorFileNotFound},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EntryInfo info;
    // Set to the opposite of the expected answer, so a call that succeeds without filling in the
    // field fails the check.
    info.directory = !c.directory;
    SearchHandle search = sys.FindFirst(Path(c.name), &info);
    EXPECT_EQ(search != kInvalidSearch, c.found);
    if (c.found) {
      EXPECT_EQ(info.directory, c.directory);
      sys.FindClose(search);
    } else {
      EXPECT_EQ(sys.LastError(), c.code);
    }
  }
}

TEST_F(HostSystemTest, NamesAreTakenExactly) {
  // Wildcard signs, a trailing blank, a trailing dot, a leading blank, and bytes such as 0xC0 and
  // 0xFF that can't occur in UTF-8. Trimming or recoding a name would change at least one of them.
  const std::string names[] = {"a*b?.xml", "q?", "trailing blank ", "dot.", " lead",
                               "\xC0\xFF\x98 \xEF\xBB\xBF.xml"};
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    FileHandle out = OpenOutput(Path(name));
    ASSERT_NE(out, kInvalidFile);
    Close(out);
    EntryInfo info;
    SearchHandle search = sys.FindFirst(Path(name), &info);
    EXPECT_NE(search, kInvalidSearch);
    if (search != kInvalidSearch) sys.FindClose(search);
    FileHandle in = OpenInput(Path(name));
    EXPECT_NE(in, kInvalidFile);
    if (in != kInvalidFile) Close(in);
  }
  // The loop alone would pass if every call altered a name in the same way. The listing shows the
  // bytes that really are on disk.
  EXPECT_EQ(Entries(), std::set<std::string>(std::begin(names), std::end(names)));
  // Wildcards match nothing, and a name cut short finds nothing.
  for (const char* other : {"a*", "q*", "trailing blank", "dot", "lead", "\xC0\xFF\x98"}) {
    EXPECT_EQ(OpenInput(Path(other)), kInvalidFile) << other;
  }
}

TEST_F(HostSystemTest, ArgumentsComeWithEmptyOnesDropped) {
  // The arguments arrive already split, so the blank and the quote marks inside them are ordinary
  // characters and must not be split or removed again.
  std::string items[] = {"prog", "a b.xml", "", "\"q\" \xC0", "", "out"};
  // No null pointer closes this array, so the count passed along has to be the limit.
  char* argv[std::size(items)];
  for (std::size_t i = 0; i < std::size(items); ++i) argv[i] = items[i].data();
  EXPECT_EQ(sys.CommandLine(static_cast<int>(std::size(items)), argv),
            (std::vector<std::string>{"prog", "a b.xml", "\"q\" \xC0", "out"}));
}

// ---- the ANSI code page ----------------------------------------------------

TEST_F(HostSystemTest, AnsiDecodingOfAllBytes) {
  unsigned char bytes[256];
  for (int b = 0; b < 256; ++b) bytes[b] = static_cast<unsigned char>(b);
  char16_t units[256] = {};
  ASSERT_EQ(sys.MultiByteToWideChar(kAnsiCodePage, bytes, 256, units, 256), 256);
  const std::array<char16_t, 256>& expected = testing::oracle::Windows1251();
  for (int b = 0; b < 256; ++b) {
    EXPECT_EQ(static_cast<unsigned>(units[b]), static_cast<unsigned>(expected[b])) << "byte " << b;
  }
  // One unit short makes the whole call fail with 0 instead of returning a part. An empty input
  // gives 0 as well, so the count alone doesn't tell the two apart.
  EXPECT_EQ(sys.MultiByteToWideChar(kAnsiCodePage, bytes, 256, units, 255), 0);
  EXPECT_EQ(sys.MultiByteToWideChar(kAnsiCodePage, bytes, 0, units, 256), 0);
}

TEST_F(HostSystemTest, AnsiEncodingOfAllBytesAndReplacement) {
  const std::array<char16_t, 256>& table = testing::oracle::Windows1251();
  unsigned char bytes[512];
  // The table of the decoding test run backwards: position b holds the character of byte b, so the
  // output must be 0 to 255 in order.
  ASSERT_EQ(sys.WideCharToMultiByte(kAnsiCodePage, table.data(), 256, bytes, 512), 256);
  for (int b = 0; b < 256; ++b) EXPECT_EQ(bytes[b], b) << "unit " << std::hex << static_cast<unsigned>(table[b]);

  struct Case {
    const char* label;
    std::u16string units;
    std::string bytes;
  };
  // One mark stands for one character, not one unit: a pair gives a single ?, while high, high,
  // low is a lone half and a pair and gives two. U+0099 is lacking although byte 0x99 is in use,
  // because that byte means another character. Literals are split after \xD83D since the escape
  // would swallow the b, and the length 3 keeps the zero inside.
  const Case cases[] = {
      {"characters windows-1251 lacks", u"\u00C0\u4E2D\uFEFF\uFFFD\u0100\x0099", "??????"},
      {"zero unit in its place", std::u16string(u"a\0b", 3), std::string("a\0b", 3)},
      {"surrogate pair is one character", u"a\U0001F600b", "a?b"},
      {"two pairs", u"\U0001F600\U00010000", "??"},
      {"lone high surrogate", u"a\xD83D" u"b", "a?b"},
      {"lone low surrogate", u"a\xDE00" u"b", "a?b"},
      {"high at the end", u"ab\xD83D", "ab?"},
      {"high, high, low", u"\xD83D\xD83D\xDE00", "??"},
      {"low, high", u"\xDE00\xD83D", "??"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    unsigned char out[64];
    const int count = static_cast<int>(c.units.size());
    int written = sys.WideCharToMultiByte(kAnsiCodePage, c.units.data(), count, out, 2 * count);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(out), static_cast<std::size_t>(written)), c.bytes);
  }
}

TEST_F(HostSystemTest, AnsiEncodingIntoTooSmallARoomFails) {
  const char16_t units[] = {u'a', u'b', u'c'};
  unsigned char out[3];
  EXPECT_EQ(sys.WideCharToMultiByte(kAnsiCodePage, units, 3, out, 2), 0);
  EXPECT_EQ(sys.WideCharToMultiByte(kAnsiCodePage, units, 3, out, 3), 3);
  EXPECT_EQ(sys.WideCharToMultiByte(kAnsiCodePage, units, 0, out, 3), 0);

  // Past the first eight-unit round too, and nothing written beyond the room.
  const std::vector<char16_t> letters(20, u'\u0416');
  // The rooms end at different places of the eight-unit rounds: before the first, inside it,
  // exactly at its end, inside the second, and one short of all 20.
  for (int room : {0, 7, 8, 12, 19}) {
    SCOPED_TRACE(room);
    // Sixteen extra bytes behind the room catch writes past it. The letter encodes as 0xC6, so it
    // can't be mistaken for the filler 0xA5.
    std::vector<unsigned char> bytes(static_cast<std::size_t>(room) + 16, 0xA5);
    EXPECT_EQ(sys.WideCharToMultiByte(kAnsiCodePage, letters.data(), 20, bytes.data(), room), 0);
    EXPECT_EQ(sys.LastError(), kErrorInsufficientBuffer);
    for (std::size_t i = static_cast<std::size_t>(room); i < bytes.size(); ++i) EXPECT_EQ(bytes[i], 0xA5);
  }
}

// ---- the error box ---------------------------------------------------------

TEST_F(HostSystemTest, ErrorBoxIsOneLineOnStandardError) {
  struct Case {
    std::string text;
  };
  const Case cases[] = {
      {"Файл не найден: \xC0\xFF\x98 file.xml"},
      {""},
      {std::string("a\0b", 3)},
  };
  for (const Case& c : cases) {
    const std::string captured = Path("stderr");
    // Whatever is still buffered must go out to the real stream before the descriptor is switched,
    // or it would land in the captured file.
    std::fflush(stderr);
    int saved = ::dup(STDERR_FILENO);
    ASSERT_GE(saved, 0);
    int to = ::open(captured.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(to, 0);
    ::dup2(to, STDERR_FILENO);
    ::close(to);
    sys.MessageBox(c.text, "vesk", kBoxOkError);
    // Flushed while the descriptor still leads to the file, so that buffered text of the box isn't
    // lost to the real stream.
    std::fflush(stderr);
    ::dup2(saved, STDERR_FILENO);
    ::close(saved);
    // The text passes byte for byte, with no recoding and no stop at NUL: the last case gives 10
    // bytes, 6 for the prefix, 3 for the text and 1 for the line end.
    EXPECT_EQ(Slurp(captured), "vesk: " + c.text + "\n");
  }
}

}  // namespace
}  // namespace vesk
