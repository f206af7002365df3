// Real faults of the host met by the built programs: a full device, a reader
// that goes away, read-only file systems and directories, a FIFO as input,
// names the system refuses or that hold any byte, one file under two names,
// and what scripts do around a run: closed standard descriptors, limits on
// file size and address space, devices named twice, an input swapped while
// it is opened. Each failure must give its one message line, status 1, and
// leave the input as it was.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "tests/support/model.h"
#include "tests/support/run_program.h"
#include "tests/support/texts.h"

namespace vesk::e2e {
namespace {

namespace fs = std::filesystem;

using testing::IoError;
using testing::kBox;
using testing::kCannotRead;
using testing::kCannotWrite;
using testing::kMark;
using testing::kNotFound;

// A windows-1251 file and what tarvik makes of it; senvol gets the UTF-8 form.
const std::string kCp1251 =
    "<?xml version=\"1.0\" encoding=\"windows-1251\"?>\r\n<\xEA\xED\xE8\xE3\xE0>\xC0\xC1\xC2 "
    "\xB9 7</\xEA\xED\xE8\xE3\xE0>\r\n";
const std::string kUtf8 =
    kMark + "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<книга>АБВ № 7</книга>\r\n";

class Faults : public FreshDirectory {
 protected:
  Faults() : FreshDirectory("vesk-faults") {}
};

// A long windows-1251 file: enough lines that a pipe's buffer cannot hold it.
std::string BigInput() {
  std::string text = "<?xml version=\"1.0\" encoding=\"windows-1251\"?>\r\n<\xF1\xEF\xE8\xF1\xEE\xEA>\r\n";
  for (int i = 0; i < 40000; ++i) {
    text += "  <\xF1\xF2\xF0\xEE\xEA\xE0 n=\"" + std::to_string(i) +
            "\">\xC0\xC1\xC2\xC3\xC4\xC5 \xB9 " + std::to_string(i) + "</\xF1\xF2\xF0\xEE\xEA\xE0>\r\n";
  }
  return text + "</\xF1\xEF\xE8\xF1\xEE\xEA>\r\n";
}

TEST_F(Faults, ReaderOfTheOutputGoesAway) {
  const std::string input = BigInput();
  Spill(Path("in.xml"), input);
  const fs::path fifo = Path("out.fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0666), 0) << std::strerror(errno);
  std::string taken;
  std::thread reader([&] {
    int fd = ::open(fifo.c_str(), O_RDONLY);
    if (fd < 0) return;
    char chunk[100];
    ssize_t got;
    while (taken.size() < 1000 && (got = ::read(fd, chunk, sizeof chunk)) > 0) {
      taken.append(chunk, static_cast<std::size_t>(got));
    }
    ::close(fd);
  });
  Outcome outcome = Run(kTarvik, {"in.xml", "out.fifo"});
  // Should the program never have opened the FIFO, release the reader.
  int unblock = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
  if (unblock >= 0) ::close(unblock);
  reader.join();
  ExpectFailure(outcome, testing::IoError(232));
  EXPECT_EQ(taken.substr(0, 3), kMark) << "the reader got the start of the output";
  EXPECT_EQ(Slurp(Path("in.xml")), input);
}

TEST_F(Faults, InputIsAFifo) {
  // What the programs make of the same bytes from a regular file.
  Spill(Path("plain.xml"), kCp1251);
  ExpectSuccess(Run(kTarvik, {"plain.xml", "plain.out"}));
  ASSERT_EQ(Slurp(Path("plain.out")), kUtf8);

  for (const Program* tool : {&kTarvik, &kSenvol}) {
    SCOPED_TRACE(tool->name);
    const std::string input = tool == &kTarvik ? kCp1251 + BigInput() : kUtf8;
    Spill(Path("plain.xml"), input);
    ExpectSuccess(Run(*tool, {"plain.xml", "plain.out"}));
    const fs::path fifo = Path("in.fifo");
    fs::remove(fifo);
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0666), 0) << std::strerror(errno);
    // The writer hands the bytes over in small pieces, so that reads come
    // back short and lines span many of them.
    std::thread writer([&] {
      int fd = ::open(fifo.c_str(), O_WRONLY);
      if (fd < 0) return;
      std::size_t at = 0;
      while (at < input.size()) {
        std::size_t piece = std::min<std::size_t>(at < 512 ? 7 : 4093, input.size() - at);
        ssize_t put = ::write(fd, input.data() + at, piece);
        if (put <= 0) break;
        at += static_cast<std::size_t>(put);
        if (at < 512) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      ::close(fd);
    });
    Outcome outcome = Run(*tool, {"in.fifo", "out.xml"});
    int unblock = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    writer.join();
    if (unblock >= 0) ::close(unblock);
    ExpectSuccess(outcome);
    EXPECT_EQ(Slurp(Path("out.xml")), Slurp(Path("plain.out")));
  }
}

TEST_F(Faults, OutputOnAReadOnlyFileSystem) {
  if (!RunningAsRoot() || Spawn({"unshare", "-m", "true"}, dir_).status != 0) {
    GTEST_SKIP() << "no mount namespace here; the read-only directory case stands in";
  }
  Spill(Path("in.xml"), kCp1251);
  fs::create_directory(Path("ro"));
  const std::string ro = Path("ro").string();
  // Inside a private mount namespace: a file system made read-only after a
  // file was put on it. The script's first argument is the output, the rest
  // start the program; it shows that file after the run.
  const std::string script =
      "mount -t tmpfs tmpfs '" + ro + "' && printf 'old\\r\\n' > '" + ro +
      "/old.xml' && mount -o remount,ro '" + ro + "' && out=$1 && shift && " +
      "\"$@\" in.xml \"$out\"; s=$?; cat '" + ro + "/old.xml'; ls '" + ro + "'; exit $s";
  for (const char* name : {"new.xml", "old.xml"}) {
    SCOPED_TRACE(name);
    const std::string output = ro + "/" + name;
    Outcome outcome = Spawn(WrappedCommand({"unshare", "-m", "--propagation", "private", "sh",
                                            "-c", script, "sh", output},
                                           kTarvik.path, {}),
                            dir_);
    EXPECT_EQ(outcome.status, 1);
    EXPECT_EQ(outcome.err, kCannotWrite + output + "\n");
    EXPECT_EQ(outcome.out, "old\r\nold.xml\n") << "the file kept, nothing created";
  }
  EXPECT_EQ(Slurp(Path("in.xml")), kCp1251);
}

// Outputs the host refuses: /dev/full takes each line at once and refuses
// it, an I/O error and never success; a read-only folder, seen by a user its
// mode applies to, gets no new file and keeps the one it has.
struct RefusedOutput {
  const char* name;
  const Program* tool;
  const std::string* input;
  const char* output;
  bool unprivileged;
  std::string message;
};

void PrintTo(const RefusedOutput& c, std::ostream* out) { *out << c.name; }

class RefusesOutput : public Faults, public ::testing::WithParamInterface<RefusedOutput> {};

TEST_P(RefusesOutput, WithItsMessageAndTheFilesAsTheyWere) {
  const RefusedOutput& c = GetParam();
  Spill(Path("in.xml"), *c.input);
  fs::permissions(Path("in.xml"), kReadOnly);
  fs::create_directory(Path("ro"));
  Spill(Path("ro/old.xml"), "old\r\n");
  fs::permissions(Path("ro/old.xml"), kReadOnly);
  fs::permissions(Path("ro"), kReadOnlyFolder);

  const std::vector<std::string> args = {"in.xml", c.output};
  ExpectFailure(c.unprivileged ? RunUnprivileged(*c.tool, args) : Run(*c.tool, args), c.message);
  EXPECT_EQ(Slurp(Path("in.xml")), *c.input);
  std::vector<std::string> in_ro;
  for (const auto& entry : fs::directory_iterator(Path("ro"))) {
    in_ro.push_back(entry.path().filename().string());
  }
  EXPECT_EQ(in_ro, std::vector<std::string>{"old.xml"});
  EXPECT_EQ(Slurp(Path("ro/old.xml")), "old\r\n");
}

INSTANTIATE_TEST_SUITE_P(
    Outputs, RefusesOutput,
    ::testing::Values(
        RefusedOutput{"TarvikFullDevice", &kTarvik, &kCp1251, "/dev/full", false,
                      testing::IoError(112)},
        RefusedOutput{"SenvolFullDevice", &kSenvol, &kUtf8, "/dev/full", false,
                      testing::IoError(112)},
        // windows-1251 handed to senvol: lines that come out empty are
        // written all the same.
        RefusedOutput{"SenvolFullDeviceWindows1251", &kSenvol, &kCp1251, "/dev/full", false,
                      testing::IoError(112)},
        RefusedOutput{"TarvikNewInReadOnlyFolder", &kTarvik, &kCp1251, "ro/new.xml", true,
                      kCannotWrite + "ro/new.xml\n"},
        RefusedOutput{"TarvikOldInReadOnlyFolder", &kTarvik, &kCp1251, "ro/old.xml", true,
                      kCannotWrite + "ro/old.xml\n"},
        RefusedOutput{"SenvolNewInReadOnlyFolder", &kSenvol, &kUtf8, "ro/new.xml", true,
                      kCannotWrite + "ro/new.xml\n"},
        RefusedOutput{"SenvolOldInReadOnlyFolder", &kSenvol, &kUtf8, "ro/old.xml", true,
                      kCannotWrite + "ro/old.xml\n"}),
    [](const ::testing::TestParamInfo<RefusedOutput>& info) { return std::string(info.param.name); });

TEST_F(Faults, NamesLongerThanTheSystemTakes) {
  Spill(Path("in.xml"), kCp1251);
  // Both lead to real places, but the whole name is over 4096 bytes.
  std::string prefix;
  while (prefix.size() <= 4096) prefix += "./";
  const std::string long_input = prefix + "in.xml";
  const std::string long_output = prefix + "out.xml";
  const std::string long_part = std::string(300, 'n') + ".xml";
  ExpectFailure(Run(kTarvik, {long_input, "out.xml"}), kNotFound + long_input + "\n");
  ExpectFailure(Run(kTarvik, {"in.xml", long_output}), kCannotWrite + long_output + "\n");
  ExpectFailure(Run(kSenvol, {"in.xml", long_part}), kCannotWrite + long_part + "\n");
  EXPECT_EQ(Listing(), std::vector<std::string>{"in.xml"});
  EXPECT_EQ(Slurp(Path("in.xml")), kCp1251);
}

TEST_F(Faults, NamesWithControlCharactersAndInvalidUtf8) {
  // Control characters, a line feed, an escape sequence, bytes that are no
  // UTF-8 at all and a form cut short: the message shows them as they are.
  const std::string odd = "\x01tab\there\nnew\x1b[31mred\x7f\xff\xfe\xc3(\xe2\x82.xml";
  Spill(Path(odd), kCp1251);
  ExpectSuccess(Run(kTarvik, {odd, odd + ".out"}));
  EXPECT_EQ(Slurp(Path(odd + ".out")), kUtf8);

  ExpectFailure(Run(kTarvik, {"missing" + odd, "x.xml"}), kNotFound + "missing" + odd + "\n");
  ExpectFailure(Run(kSenvol, {odd, "no-such-dir/" + odd}),
                kCannotWrite + "no-such-dir/" + odd + "\n");
  EXPECT_EQ(Listing(), (std::vector<std::string>{odd, odd + ".out"}));
  EXPECT_EQ(Slurp(Path(odd)), kCp1251);
}

TEST_F(Faults, SameFileByAHardLink) {
  Spill(Path("in.xml"), kCp1251);
  fs::create_hard_link(Path("in.xml"), Path("link.xml"));
  ExpectFailure(Run(kTarvik, {"in.xml", "link.xml"}), kCannotWrite + "link.xml\n");
  ExpectFailure(Run(kSenvol, {"link.xml", "in.xml"}), kCannotWrite + "in.xml\n");
  EXPECT_EQ(Slurp(Path("in.xml")), kCp1251);
}

// ---------------------------------------------------------------------------
// What cron jobs, pipelines and scripts do around a run.

TEST_F(Faults, ClosedStandardDescriptorsNeverBecomeAFileOfTheRun) {
  Spill(Path("in.xml"), kCp1251);
  for (const std::string closing : {"1>&- 2>&-", "0<&- 2>&-", "0<&- 1>&- 2>&-", "0<&- 1>&-"}) {
    SCOPED_TRACE(closing);
    // Through the emulator too: qemu-user closes what it opened for itself
    // before the program's first instruction, so the program meets the
    // descriptors closed as the shell left them.
    auto run = [&](const std::string& input) {
      return Spawn(WrappedCommand({"sh", "-c", "exec \"$@\" " + closing, "sh"}, kTarvik.path,
                                  {input, "out.xml"}),
                   dir_);
    };
    // Offset 0 of a process's memory is never mapped: the first read fails,
    // and its message must not land in the output.
    Outcome failed = run("/proc/self/mem");
    EXPECT_EQ(failed.status, 1);
    EXPECT_EQ(failed.err, closing.find("2>&-") == std::string::npos ? IoError(23) : "");
    EXPECT_EQ(Slurp(Path("out.xml")), "") << "the output holds converted bytes only";
    Outcome converted = run("in.xml");
    EXPECT_EQ(converted.status, 0);
    EXPECT_EQ(Slurp(Path("out.xml")), kUtf8);
  }
}

// Without a /dev/null to hold them (an empty /dev, as in a bare chroot), the
// closed descriptors are held on the root folder, which takes no write.
TEST_F(Faults, ClosedStandardDescriptorsAreHeldWithoutDevNullToo) {
  if (!RunningAsRoot() || Spawn({"unshare", "-m", "true"}, dir_).status != 0) {
    GTEST_SKIP() << "no mount namespace here to hide /dev/null in";
  }
  Spill(Path("in.xml"), kCp1251);
  for (const std::string input : {"/proc/self/mem", "in.xml"}) {
    SCOPED_TRACE(input);
    Outcome outcome = Spawn(
        WrappedCommand({"unshare", "-m", "--propagation", "private", "sh", "-c",
                        "mount -t tmpfs tmpfs /dev && exec \"$@\" 1>&- 2>&-", "sh"},
                       kTarvik.path, {input, "out.xml"}),
        dir_);
    const bool fails = input == "/proc/self/mem";
    EXPECT_EQ(outcome.status, fails ? 1 : 0);
    EXPECT_EQ(Slurp(Path("out.xml")), fails ? "" : kUtf8) << "the output holds converted bytes only";
  }
}

TEST_F(Faults, FileSizeLimitIsAWriteErrorAfterTheBytesThatFit) {
  Spill(Path("in.xml"), BigInput());
  ExpectSuccess(Run(kTarvik, {"in.xml", "in.utf8.xml"}));
  ExpectSuccess(Run(kSenvol, {"in.utf8.xml", "back.xml"}));
  // No multiple of any block: the write that crosses it is first cut short.
  constexpr std::size_t kLimit = 100003;
  for (const auto& [tool, input, whole] : {std::tuple{&kTarvik, "in.xml", "in.utf8.xml"},
                                           std::tuple{&kSenvol, "in.utf8.xml", "back.xml"}}) {
    SCOPED_TRACE(tool->name);
    // Under an emulator the limit and the signal meet the emulator, which
    // hands the signal and the refused write on to the program as they are.
    ExpectFailure(Spawn(WrappedCommand({"prlimit", "--fsize=" + std::to_string(kLimit), "--"},
                                       tool->path, {input, "out.xml"}),
                        dir_),
                  IoError(223));
    EXPECT_TRUE(SameBytes(Slurp(Path("out.xml")), Slurp(Path(whole)).substr(0, kLimit)));
  }
  // A limit inside the last block: the write cut short is the one at the
  // close, and no later write is left to fail in its stead.
  Spill(Path("small.xml"), kCp1251 + std::string(5000, 'a') + "\r\n");
  ExpectSuccess(Run(kTarvik, {"small.xml", "small.utf8.xml"}));
  const std::string small = Slurp(Path("small.utf8.xml"));
  ASSERT_LT(small.size(), 64u * 1024);
  ExpectFailure(Spawn(WrappedCommand({"prlimit", "--fsize=4000", "--"}, kTarvik.path,
                                     {"small.xml", "out.xml"}),
                      dir_),
                IoError(223));
  EXPECT_TRUE(SameBytes(Slurp(Path("out.xml")), small.substr(0, 4000)));
}

TEST_F(Faults, DevicesThatStoreNothingMayBeNamedTwice) {
  ExpectSuccess(Run(kTarvik, {"/dev/null", "/dev/null"}));
  ExpectSuccess(Run(kSenvol, {"/dev/null", "/dev/null"}));

  // A terminal as both, as `tarvik /dev/stdin /dev/stdout` typed at a prompt.
  const int terminal = ::posix_openpt(O_RDWR | O_NOCTTY);
  if (terminal < 0) GTEST_SKIP() << "no terminal can be made here: " << std::strerror(errno);
  ASSERT_EQ(::grantpt(terminal), 0);
  ASSERT_EQ(::unlockpt(terminal), 0);
  const std::string name = ::ptsname(terminal);
  const int held = ::open(name.c_str(), O_RDWR | O_NOCTTY);  // keeps it up around the run
  ASSERT_GE(held, 0) << std::strerror(errno);
  // One line, then the end of the input as a terminal gives it: Ctrl-D at
  // the start of a line.
  ASSERT_EQ(::write(terminal, "abc\n\x04", 5), 5);
  Outcome outcome = Spawn(
      WrappedCommand({"sh", "-c", "t=$1; shift; exec \"$@\" /dev/stdin /dev/stdout <\"$t\" >\"$t\"",
                      "sh", name},
                     kTarvik.path, {}),
      dir_);
  EXPECT_EQ(outcome.status, 0);
  EXPECT_EQ(outcome.err, "");
  ::fcntl(terminal, F_SETFL, O_NONBLOCK);
  std::string shown;
  char chunk[256];
  ssize_t got;
  while ((got = ::read(terminal, chunk, sizeof chunk)) > 0) shown.append(chunk, got);
  EXPECT_NE(shown.find(kMark + "abc\r"), std::string::npos) << "shown: " << shown;
  ::close(held);
  ::close(terminal);
}

// A loop device on a disk image of whole sectors, attached for the test
// and detached after it, whatever became of it.
class OnLoopDevice : public Faults {
 protected:
  void SetUp() override {
    Faults::SetUp();
    if (!RunningAsRoot()) GTEST_SKIP() << "attaching a loop device needs root";
    disk_ = BigInput();
    disk_.resize((disk_.size() + 511) / 512 * 512, '\n');
    Spill(Path("disk.img"), disk_);
    Outcome attached = Spawn({"losetup", "--find", "--show", Path("disk.img").string()}, dir_);
    if (attached.status != 0) GTEST_SKIP() << "losetup cannot run here: " << attached.err;
    loop_ = attached.out.substr(0, attached.out.find('\n'));
  }
  void TearDown() override {
    if (!loop_.empty()) Spawn({"losetup", "--detach", loop_}, dir_);
    Faults::TearDown();
  }

  std::string disk_;
  std::string loop_;
};

// A node of our own for the device: two names for one disk.
TEST_F(OnLoopDevice, UnderTwoNamesIsOneFile) {
  const std::string& loop = loop_;
  const std::string& disk = disk_;
  struct stat device;
  ASSERT_EQ(::stat(loop.c_str(), &device), 0) << std::strerror(errno);
  if (::mknod(Path("alias").c_str(), S_IFBLK | 0600, device.st_rdev) != 0) {
    GTEST_SKIP() << "no device node can be made here: " << std::strerror(errno);
  }
  ExpectFailure(Run(kTarvik, {loop, "alias"}), kCannotWrite + "alias\n");
  ExpectFailure(Run(kSenvol, {"alias", loop}), kCannotWrite + loop + "\n");
  EXPECT_TRUE(SameBytes(Slurp(loop), disk));
}

// ---------------------------------------------------------------------------
// One file under the other identities the kernel gives it: each refused as
// the same file, before anything is emptied.

// Through an overlay, mounted in a mount namespace of the run's own (gone
// with it, whatever becomes of the test), its layers in a folder whose name
// the mount table and the overlay both escape: the merged file against the
// layer file that holds its data. In `options` {name} stands for a layer
// folder escaped as `lowerdir`, `upperdir` and `workdir` take it, [name]
// for one taken as it is (`lowerdir+`, `datadir+`); the names of files are
// written the same way, or are merged/....
struct OverlayCase {
  const char* name;
  const Program* tool;
  const char* options;
  const char* data;    // where the input lies before the mount
  const char* before;  // done through the merged folder before the run
  const char* input;
  const char* output;
  bool refused;
  const char* keeps;  // the file that holds the data at the run
  bool unprivileged = false;
};

void PrintTo(const OverlayCase& c, std::ostream* out) { *out << c.name; }

constexpr const char* kLayers = "layers x:y";

// The names of the layer folders an option text or a file name holds, and
// the text with each replaced by its path (escaped for the overlay within
// braces): `escape` false gives the path a file name is run with.
std::string ExpandLayers(std::string_view text, const fs::path& folder, bool escape,
                         std::vector<std::string>* layers = nullptr) {
  std::string expanded;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char close = text[i] == '{' ? '}' : text[i] == '[' ? ']' : '\0';
    if (close == '\0') {
      expanded += text[i];
      continue;
    }
    const std::size_t end = text.find(close, i);
    const std::string layer(text.substr(i + 1, end - i - 1));
    if (layers) layers->push_back(layer);
    const std::string path =
        escape ? (folder / layer).string() : std::string(kLayers) + "/" + layer;
    for (char c : path) {
      if (escape && close == '}' && (c == '\\' || c == ':' || c == ',')) expanded += '\\';
      expanded += c;
    }
    i = end;
  }
  return expanded;
}

class OverlayFile : public Faults, public ::testing::WithParamInterface<OverlayCase> {};

TEST_P(OverlayFile, IsOneFileWithTheLayerThatHoldsItsData) {
  const OverlayCase& c = GetParam();
  if (!RunningAsRoot() || Spawn({"unshare", "-m", "true"}, dir_).status != 0) {
    GTEST_SKIP() << "no mount namespace here (not root): no overlay can be mounted";
  }
  const std::string& input = c.tool == &kTarvik ? kCp1251 : kUtf8;
  const fs::path folder = Path(kLayers);
  std::vector<std::string> layers;
  const std::string options = ExpandLayers(c.options, folder, true, &layers);
  fs::create_directory(Path("merged"));
  fs::create_directory(folder);
  for (const std::string& layer : layers) fs::create_directory(folder / layer);
  auto name = [&](const char* text) { return ExpandLayers(text, folder, false); };
  Spill(Path(name(c.data)), input);
  // Written by whoever runs the tool, so that only the share check stops it.
  using fs::perms;
  fs::permissions(Path(name(c.data)), perms::owner_read | perms::owner_write | perms::group_read |
                                          perms::group_write | perms::others_read |
                                          perms::others_write);
  if (std::find(layers.begin(), layers.end(), "meta") != layers.end()) {
    // A layer file of metadata alone whose data lies in a layer of data
    // only, under another name: what a metadata copy-up leaves behind.
    const std::string meta = (folder / "meta/a.xml").string();
    Spill(meta, "");
    fs::resize_file(meta, input.size());
    ASSERT_EQ(::setxattr(meta.c_str(), "trusted.overlay.metacopy", "", 0, 0), 0)
        << std::strerror(errno);
    ASSERT_EQ(::setxattr(meta.c_str(), "trusted.overlay.redirect", "/b.xml", 6, 0), 0)
        << std::strerror(errno);
  }
  std::string tool = c.tool->path;
  std::vector<std::string> drop;
  if (c.unprivileged) {
    tool = (root_ / c.tool->name).string();
    fs::copy_file(c.tool->path, tool, fs::copy_options::overwrite_existing);
    fs::permissions(tool, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);
    drop = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
  }
  // The script's words: the options, what to do through the merged folder,
  // the two names, then the program.
  const std::string script =
      "mount -t overlay overlay -o \"$1\" merged || exit 77; sh -c \"$2\" || exit 78; "
      "in=$3; out=$4; shift 4; exec \"$@\" \"$in\" \"$out\"";
  std::vector<std::string> wrapper = {"unshare", "-m", "--propagation", "private", "sh", "-c",
                                      script, "sh", options, c.before, name(c.input),
                                      name(c.output)};
  wrapper.insert(wrapper.end(), drop.begin(), drop.end());
  Outcome outcome = Spawn(WrappedCommand(wrapper, tool, {}), dir_);
  if (outcome.status == 77) GTEST_SKIP() << "no such overlay can be mounted here: " << outcome.err;
  ASSERT_NE(outcome.status, 78) << outcome.err;
  if (c.refused) {
    ExpectFailure(outcome, kCannotWrite + name(c.output) + "\n");
  } else {
    ExpectSuccess(outcome);
    // Written through the merged folder, which is gone with the namespace,
    // into the upper layer.
    std::string written = c.output;
    if (written.starts_with("merged/")) written.replace(0, 6, "{upper}");
    EXPECT_EQ(Slurp(Path(name(written.c_str()))), c.tool == &kTarvik ? kUtf8 : kCp1251);
  }
  EXPECT_EQ(Slurp(Path(name(c.keeps))), input) << "the file that holds the data is kept";
}

INSTANTIATE_TEST_SUITE_P(
    Layers, OverlayFile,
    ::testing::Values(
        // The second lower layer until a write copies the file up, the
        // upper one after.
        OverlayCase{"MergedIntoLower", &kTarvik,
                    "lowerdir={top}:{lower},upperdir={upper},workdir={work}", "{lower}/a.xml", "",
                    "merged/a.xml", "{lower}/a.xml", true, "{lower}/a.xml"},
        OverlayCase{"SenvolMergedIntoLower", &kSenvol,
                    "lowerdir={top}:{lower},upperdir={upper},workdir={work}", "{lower}/a.xml", "",
                    "merged/a.xml", "{lower}/a.xml", true, "{lower}/a.xml"},
        OverlayCase{"CopiedUpMergedIntoUpper", &kTarvik,
                    "lowerdir={top}:{lower},upperdir={upper},workdir={work}", "{lower}/a.xml",
                    ": >> merged/a.xml", "merged/a.xml", "{upper}/a.xml", true, "{upper}/a.xml"},
        OverlayCase{"CopiedUpUpperIntoMerged", &kSenvol,
                    "lowerdir={top}:{lower},upperdir={upper},workdir={work}", "{lower}/a.xml",
                    ": >> merged/a.xml", "{upper}/a.xml", "merged/a.xml", true, "{upper}/a.xml"},
        // Writing the merged file copies it up first: the lower one it was
        // read from is another file then.
        OverlayCase{"LowerIntoMergedIsTwoFiles", &kTarvik,
                    "lowerdir={top}:{lower},upperdir={upper},workdir={work}", "{lower}/a.xml", "",
                    "{lower}/a.xml", "merged/a.xml", false, "{lower}/a.xml"},
        // Names the mount table shows escaped: a backslash that ends a
        // layer's name (before a bare colon), a blank that ends the field.
        OverlayCase{"TopLayerEndsInABackslash", &kTarvik,
                    "lowerdir={end\\}:{lower},upperdir={upper},workdir={work}", "{lower}/a.xml",
                    "", "merged/a.xml", "{lower}/a.xml", true, "{lower}/a.xml"},
        OverlayCase{"LastLayerEndsInABlank", &kTarvik, "lowerdir={top}:{lower }", "{lower }/a.xml",
                    "", "merged/a.xml", "{lower }/a.xml", true, "{lower }/a.xml"},
        // One layer an option, its name taken whole, colons and backslashes
        // included.
        OverlayCase{"OneLayerEachTakenWhole", &kSenvol,
                    "lowerdir+=[top],lowerdir+=[c:d\\e],upperdir={upper},workdir={work}",
                    "[c:d\\e]/a.xml", "", "merged/a.xml", "[c:d\\e]/a.xml", true,
                    "[c:d\\e]/a.xml"},
        // A change of mode copies up the metadata alone: the data stays in
        // the lower file, for whoever runs the tool.
        OverlayCase{"MetadataCopiedUp", &kTarvik,
                    "lowerdir={lower},upperdir={upper},workdir={work},metacopy=on",
                    "{lower}/a.xml", "chmod 666 merged/a.xml", "merged/a.xml", "{lower}/a.xml",
                    true, "{lower}/a.xml"},
        OverlayCase{"MetadataCopiedUpUnprivileged", &kTarvik,
                    "lowerdir={lower},upperdir={upper},workdir={work},metacopy=on",
                    "{lower}/a.xml", "chmod 666 merged/a.xml", "merged/a.xml", "{lower}/a.xml",
                    true, "{lower}/a.xml", true},
        // The data in a layer of data alone, reached from a file of metadata
        // by the name it redirects to.
        OverlayCase{"DataOnlyLayerAsAnOption", &kTarvik,
                    "lowerdir+=[meta],datadir+=[data],metacopy=on", "[data]/b.xml", "",
                    "merged/a.xml", "[data]/b.xml", true, "[data]/b.xml"},
        OverlayCase{"DataOnlyLayerBehindTwoColons", &kSenvol,
                    "lowerdir={meta}::{data},metacopy=on", "{data}/b.xml", "", "merged/a.xml",
                    "{data}/b.xml", true, "{data}/b.xml"}),
    [](const ::testing::TestParamInfo<OverlayCase>& info) { return std::string(info.param.name); });

// The device and the file it keeps its data in, as the device records it.
TEST_F(OnLoopDevice, IsOneFileWithItsBackingFile) {
  const std::string& loop = loop_;
  const std::string& disk = disk_;
  ExpectFailure(Run(kTarvik, {loop, "disk.img"}), kCannotWrite + "disk.img\n");
  EXPECT_TRUE(SameBytes(Slurp(Path("disk.img")), disk));
  ExpectFailure(Run(kSenvol, {"disk.img", loop}), kCannotWrite + loop + "\n");
  EXPECT_TRUE(SameBytes(Slurp(Path("disk.img")), disk));
}

// Runs `script` in a mount namespace of its own, where what it mounts is
// gone with it whatever becomes of the test, with tarvik's words as "$@".
// Status 77 from the script: what it needs cannot be had here.
Outcome InOwnMountNamespace(const fs::path& dir, const std::string& script) {
  return Spawn(WrappedCommand({"unshare", "-m", "--propagation", "private", "sh", "-c", script,
                               "sh"},
                              kTarvik.path, {}),
               dir);
}

bool MountNamespaces(const fs::path& dir) {
  return RunningAsRoot() && Spawn({"unshare", "-m", "true"}, dir).status == 0;
}

// Shell: `show` prints the status of the run just made and its line on
// standard error, which went to the file `err`; `holding` waits until the
// run $a holds a file whose name ends in $1, or has ended.
const char kScriptHelpers[] =
    "show() { s=$?; printf '%s %s\\n' \"$s\" \"$(cat err)\"; }; "
    "holding() { until ls -l /proc/$a/fd 2>/dev/null | grep -q \"$1\\$\"; do "
    "kill -0 $a 2>/dev/null || return; sleep 0.01; done; }; ";

// An overlay of one lower and one upper layer on `merged`.
const char kMountOverlay[] =
    "mount -t overlay overlay -o \"lowerdir=$PWD/lower,upperdir=$PWD/upper,workdir=$PWD/work\" "
    "merged || exit 77; ";

class OverlayRuns : public Faults {
 protected:
  void SetUp() override {
    Faults::SetUp();
    if (!MountNamespaces(dir_)) GTEST_SKIP() << "no mount namespace here (not root)";
    for (const char* folder : {"lower", "upper", "work", "merged"}) {
      fs::create_directory(Path(folder));
    }
  }
};

// A loop device over a file on an overlay is also the layer file that holds
// the data: the lower one behind a device that only reads, the upper one
// behind one that writes, which copied the file up.
TEST_F(OverlayRuns, LoopDeviceOverAMergedFileIsTheLayerFile) {
  std::string disk = BigInput();
  disk.resize((disk.size() + 511) / 512 * 512, '\n');
  Spill(Path("lower/disk.img"), disk);
  const std::string script =
      std::string(kScriptHelpers) + kMountOverlay +
      "trap 'losetup --detach $l' EXIT; "
      "l=$(losetup --find --show --read-only merged/disk.img) || exit 77; "
      "\"$@\" $l lower/disk.img 2>err; show; losetup --detach $l; "
      "l=$(losetup --find --show merged/disk.img) || exit 77; "
      "\"$@\" upper/disk.img $l 2>err; show; echo $l";
  Outcome outcome = InOwnMountNamespace(dir_, script);
  if (outcome.status == 77) GTEST_SKIP() << "no overlay or loop device here: " << outcome.err;
  const std::string loop = outcome.out.substr(outcome.out.rfind('\n', outcome.out.size() - 2) + 1);
  EXPECT_EQ(outcome.out, "1 " + kCannotWrite + "lower/disk.img\n1 " + kCannotWrite +
                             loop.substr(0, loop.size() - 1) + "\n" + loop);
  EXPECT_TRUE(SameBytes(Slurp(Path("lower/disk.img")), disk));
  EXPECT_TRUE(SameBytes(Slurp(Path("upper/disk.img")), disk));
}

// While a run holds a file of the overlay, another cannot write the layer
// file that holds its data, nor read it while the run writes it. The first
// runs on, held up by a FIFO at its other end.
TEST_F(OverlayRuns, AnotherRunMeetsTheLocksOfTheLayerFile) {
  const std::string big = BigInput();
  Spill(Path("lower/big.xml"), big);
  ExpectSuccess(Run(kTarvik, {"lower/big.xml", "whole.xml"}));
  Spill(Path("small.xml"), kCp1251);
  ASSERT_EQ(::mkfifo(Path("fifo").c_str(), 0666), 0) << std::strerror(errno);
  const std::string script =
      std::string(kScriptHelpers) + kMountOverlay +
      // Reading the merged file, its output the FIFO no one reads yet.
      "\"$@\" merged/big.xml fifo 2>first.err & a=$!; holding big.xml; "
      "\"$@\" small.xml lower/big.xml 2>err; show; "
      "cat fifo > out.xml; wait $a; echo $?; "
      // Writing a merged file, its input the FIFO no one writes yet.
      "\"$@\" fifo merged/new.xml 2>first.err & a=$!; exec 3>fifo; holding new.xml; "
      "\"$@\" upper/new.xml copy.xml 2>err; show; exec 3>&-; wait $a; echo $?";
  Outcome outcome = InOwnMountNamespace(dir_, script);
  if (outcome.status == 77) GTEST_SKIP() << "no overlay can be mounted here: " << outcome.err;
  EXPECT_EQ(outcome.out, "1 " + kCannotWrite + "lower/big.xml\n0\n1 " + kCannotRead +
                             "upper/new.xml\n0\n");
  EXPECT_EQ(Slurp(Path("first.err")), "");
  EXPECT_TRUE(SameBytes(Slurp(Path("lower/big.xml")), big));
  EXPECT_TRUE(SameBytes(Slurp(Path("out.xml")), Slurp(Path("whole.xml"))));
  EXPECT_EQ(Slurp(Path("upper/new.xml")), kMark + "\r\n\r\n");
  EXPECT_FALSE(fs::exists(Path("copy.xml")));
}

// An overlay mounted on its own lower folder, which the mount table still
// names as its layer: where that folder was bound elsewhere before, its
// files there are the overlay's, and which holds the data cannot be told,
// so the overlay's files are refused; where nothing else shows it, they
// are read.
TEST_F(OverlayRuns, MountedOnItsOwnLayer) {
  fs::create_directory(Path("keep"));
  fs::create_directory(Path("alone"));
  Spill(Path("lower/a.xml"), kCp1251);
  const std::string script =
      std::string(kScriptHelpers) +
      "mount --bind lower keep && mount -t overlay overlay -o "
      "\"lowerdir=$PWD/lower,upperdir=$PWD/upper,workdir=$PWD/work\" lower || exit 77; "
      "\"$@\" lower/a.xml keep/a.xml 2>err; show; "
      "mount -t tmpfs tmpfs alone && mkdir alone/d alone/u alone/w && cp keep/a.xml alone/d && "
      "mount -t overlay overlay -o "
      "\"lowerdir=$PWD/alone/d,upperdir=$PWD/alone/u,workdir=$PWD/alone/w\" alone/d || exit 77; "
      "\"$@\" alone/d/a.xml out.xml 2>err; show";
  Outcome outcome = InOwnMountNamespace(dir_, script);
  if (outcome.status == 77) GTEST_SKIP() << "no overlay can be mounted here: " << outcome.err;
  EXPECT_EQ(outcome.out, "1 " + kCannotRead + "lower/a.xml\n0 \n");
  EXPECT_EQ(Slurp(Path("lower/a.xml")), kCp1251);
  EXPECT_EQ(Slurp(Path("out.xml")), kUtf8);
}

// A disk is a plain output too: the converted file over its first bytes,
// the rest as it was.
TEST_F(OnLoopDevice, IsAPlainOutput) {
  Spill(Path("in.xml"), kCp1251);
  ExpectSuccess(Run(kTarvik, {"in.xml", loop_}));
  const std::string now = Slurp(loop_);
  EXPECT_TRUE(SameBytes(now.substr(0, kUtf8.size()), kUtf8));
  EXPECT_TRUE(SameBytes(now.substr(kUtf8.size()), disk_.substr(kUtf8.size())));
}

// While a run writes the disk, another run opens it under no name: not the
// node it was given, not one of its own, not the file behind it. The first
// waits on a FIFO for its input meanwhile, and then writes two line ends.
TEST_F(OnLoopDevice, HeldByARunUnderEveryName) {
  struct stat device;
  ASSERT_EQ(::stat(loop_.c_str(), &device), 0) << std::strerror(errno);
  const bool alias = ::mknod(Path("alias").c_str(), S_IFBLK | 0600, device.st_rdev) == 0;
  Spill(Path("in.xml"), kCp1251);
  ASSERT_EQ(::mkfifo(Path("fifo").c_str(), 0666), 0) << std::strerror(errno);
  const std::string script =
      std::string(kScriptHelpers) + "l=$1; shift; "
      "\"$@\" fifo $l 2>first.err & a=$!; exec 3<>fifo; holding $l; "
      "\"$@\" $l out.xml 2>err; show; \"$@\" in.xml $l 2>err; show; "
      "\"$@\" in.xml disk.img 2>err; show; "
      "if [ -b alias ]; then \"$@\" in.xml alias 2>err; show; fi; "
      // The device's own cache reaches the file behind it only when synced.
      "exec 3>&-; wait $a; echo $?; sync";
  Outcome outcome =
      Spawn(WrappedCommand({"sh", "-c", script, "sh", loop_}, kTarvik.path, {}), dir_);
  EXPECT_EQ(outcome.status, 0) << outcome.err;
  EXPECT_EQ(outcome.out, "1 " + kCannotRead + loop_ + "\n1 " + kCannotWrite + loop_ + "\n1 " +
                             kCannotWrite + "disk.img\n" +
                             (alias ? "1 " + kCannotWrite + "alias\n" : "") + "0\n");
  EXPECT_EQ(Slurp(Path("first.err")), "");
  const std::string written = kMark + "\r\n\r\n";
  EXPECT_TRUE(SameBytes(Slurp(Path("disk.img")), written + disk_.substr(written.size())));
  EXPECT_FALSE(fs::exists(Path("out.xml")));
}

// Two runs at once with the names swapped: while one holds its files, the
// other opens neither for writing, nor the one being written for reading.
class SwappedRuns : public Faults {
 protected:
  // An input of at least `size` bytes, and its conversion.
  void Prepare(std::size_t size) {
    const std::string part = BigInput();
    while (input_.size() < size) input_ += part;
    Spill(Path("in.xml"), input_);
    ExpectSuccess(Run(kTarvik, {"in.xml", "whole.xml"}));
    converted_ = Slurp(Path("whole.xml"));
  }

  // Each file as it was, or whole as the other run converted it.
  void ExpectNoFileCut() {
    for (const char* name : {"a.xml", "b.xml"}) {
      const std::string now = Slurp(Path(name));
      EXPECT_TRUE(now == input_ || now == converted_) << name << " was cut to " << now.size();
    }
  }

  std::string input_;
  std::string converted_;
};

// The second run starts while the first writes, and ends before it: the
// file being written is refused as its input, and nothing of its own
// output is emptied.
TEST_F(SwappedRuns, TheLaterIsRefusedWhileTheFirstHoldsTheFiles) {
  Prepare(24u << 20);  // long enough to be caught at work
  for (int attempt = 0; attempt < 5; ++attempt) {
    SCOPED_TRACE("attempt " + std::to_string(attempt));
    Spill(Path("a.xml"), input_);
    Spill(Path("b.xml"), input_);
    std::atomic<bool> first_done = false;
    Outcome first;
    std::thread other([&] {
      first = Run(kTarvik, {"a.xml", "b.xml"});
      first_done = true;
    });
    // Writing has begun once b.xml is emptied and growing.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!first_done && fs::file_size(Path("b.xml")) == input_.size() &&
           std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    Outcome second = Run(kTarvik, {"b.xml", "a.xml"});
    const bool within_the_first = !first_done;
    other.join();
    if (!within_the_first) continue;  // the first was done too soon: no proof either way
    ExpectFailure(second, kCannotRead + "b.xml\n");
    ExpectSuccess(first);
    EXPECT_TRUE(SameBytes(Slurp(Path("a.xml")), input_));
    EXPECT_TRUE(SameBytes(Slurp(Path("b.xml")), converted_));
    return;
  }
  ADD_FAILURE() << "the first run always ended before the second";
}

// Started together, whichever comes first: each run converts whole or is
// refused, at its input or its output, and no file is ever cut.
TEST_F(SwappedRuns, StartedTogetherNeverCutAFile) {
  Prepare(1);
  for (int round = 0; round < 10; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    Spill(Path("a.xml"), input_);
    Spill(Path("b.xml"), input_);
    Outcome first;
    std::thread other([&] { first = Run(kTarvik, {"a.xml", "b.xml"}); });
    Outcome second = Run(kTarvik, {"b.xml", "a.xml"});
    other.join();
    for (const auto& [outcome, in, out] :
         {std::tuple{&first, "a.xml", "b.xml"}, std::tuple{&second, "b.xml", "a.xml"}}) {
      if (outcome->status == 0) {
        ExpectSuccess(*outcome);
        continue;
      }
      EXPECT_EQ(outcome->status, 1);
      EXPECT_TRUE(outcome->err == kCannotRead + in + "\n" ||
                  outcome->err == kCannotWrite + out + "\n")
          << outcome->err;
    }
    ExpectNoFileCut();
  }
}

// Why no shim can be preloaded into the programs here; empty where one can.
std::string WhyNoShim() {
  if (LinkedStatically(kTarvik.path)) {
    return "the tools are linked statically here: no dynamic loader, so no shim can be "
           "preloaded into them";
  }
  if (!Emulator().empty()) {
    return "the shim would be preloaded into the emulator (" + Emulator() +
           "), not into the program";
  }
  return "";
}

TEST_F(Faults, InputSwappedForADirectoryAfterTheExistenceTestIsNotOpened) {
  if (const std::string why = WhyNoShim(); !why.empty()) GTEST_SKIP() << why;
  Spill(Path("file.xml"), kCp1251);
  fs::create_directory(Path("folder"));
  fs::create_symlink("file.xml", Path("in.xml"));
  fs::create_symlink("folder", Path("swap"));
  Spill(Path("out.xml"), "old\r\n");
  // The sanitizers' run-time need not come first for this.
  ExpectFailure(Spawn(WrappedCommand({"env", "LD_PRELOAD=" SWAP_AFTER_STAT_PATH,
                                      "VESK_SWAP_NAME=in.xml", "VESK_SWAP_WITH=swap",
                                      "ASAN_OPTIONS=verify_asan_link_order=0"},
                                     kTarvik.path, {"in.xml", "out.xml"}),
                      dir_),
                kCannotRead + "in.xml\n");
  EXPECT_TRUE(fs::is_directory(Path("in.xml"))) << "the swap took place";
  EXPECT_EQ(Slurp(Path("out.xml")), "old\r\n");
}

// A write that takes nothing and reports no error must end the run with a
// write fault, not ask again for ever.
TEST_F(Faults, WriteThatTakesNothingIsAWriteFault) {
  if (const std::string why = WhyNoShim(); !why.empty()) GTEST_SKIP() << why;
  Spill(Path("in.xml"), kCp1251);
  for (const Program* tool : {&kTarvik, &kSenvol}) {
    SCOPED_TRACE(tool->name);
    ExpectFailure(Spawn(WrappedCommand({"env", "LD_PRELOAD=" WRITE_FAILS_PATH,
                                        "ASAN_OPTIONS=verify_asan_link_order=0"},
                                       tool->path, {"in.xml", "out.xml"}),
                        dir_, std::chrono::seconds(20)),
                  IoError(29));
    EXPECT_EQ(Slurp(Path("out.xml")), "");
  }
  EXPECT_EQ(Slurp(Path("in.xml")), kCp1251);
}

// Each error a write can meet, met inside the last block, whose bytes go at
// the close: the box names its code, and the output holds exactly the bytes
// that went before it.
TEST_F(Faults, EachWriteErrorIsReportedAfterTheBytesThatWent) {
  if (const std::string why = WhyNoShim(); !why.empty()) GTEST_SKIP() << why;
  Spill(Path("in.xml"), BigInput());
  ExpectSuccess(Run(kTarvik, {"in.xml", "whole.xml"}));
  const std::string whole = Slurp(Path("whole.xml"));
  const std::size_t after = whole.size() - 1000;
  ASSERT_GT(after % (64 * 1024), 0u);
  const std::vector<std::pair<int, std::string>> errors = {
      {ENOSPC, IoError(112)},     {EDQUOT, IoError(112)},  {EFBIG, IoError(223)},
      {EIO, IoError(23)},         {EPIPE, IoError(232)},   {EACCES, kBox + "File access denied\n"},
      {EPERM, kBox + "File access denied\n"}, {EROFS, kBox + "File access denied\n"},
      {EISDIR, kBox + "File access denied\n"}, {ENOENT, kBox + "File not found\n"},
      {ENOTDIR, kBox + "Invalid filename\n"}, {EMFILE, kBox + "Too many open files\n"},
      {ENFILE, kBox + "Too many open files\n"}, {EINVAL, IoError(31)}};
  for (const auto& [error, message] : errors) {
    SCOPED_TRACE(std::strerror(error));
    ExpectFailure(Spawn(WrappedCommand({"env", "LD_PRELOAD=" WRITE_FAILS_PATH,
                                        "VESK_WRITE_ERRNO=" + std::to_string(error),
                                        "VESK_WRITE_AFTER=" + std::to_string(after),
                                        "ASAN_OPTIONS=verify_asan_link_order=0"},
                                       kTarvik.path, {"in.xml", "out.xml"}),
                        dir_, std::chrono::seconds(20)),
                  message);
    EXPECT_TRUE(SameBytes(Slurp(Path("out.xml")), whole.substr(0, after)));
  }
  EXPECT_EQ(Slurp(Path("in.xml")), BigInput());
}

// Just above the least address space the loader needs, the heap cannot grow
// at all: every run there must report "Out of memory", never abort.
TEST_F(Faults, AddressSpaceLimitGivesOutOfMemory) {
  if (!Emulator().empty()) {
    GTEST_SKIP() << "the limit would bind the emulator (" << Emulator()
                 << ") rather than the program: its own mappings (128 MiB for translated code "
                    "alone) fail long before the program's heap can";
  }
  const bool linked_statically = LinkedStatically(kTarvik.path);
  bool start_up_took_it = false;
  Spill(Path("in.xml"), kCp1251);
  for (const Program* tool : {&kTarvik, &kSenvol}) {
    SCOPED_TRACE(tool->name);
    ExpectSuccess(Run(*tool, {"in.xml", "plain.xml"}));
    const std::string plain = Slurp(Path("plain.xml"));
    auto run = [&](std::size_t kib) {
      return Spawn(WrappedCommand({"prlimit", "--as=" + std::to_string(kib * 1024), "--"},
                                  tool->path, {"in.xml", "out.xml"}),
                   dir_);
    };
    std::size_t low = 1024;
    std::size_t high = 1024 * 1024;
    if (Outcome roomy = run(high); roomy.status != 0) {
      GTEST_SKIP() << "no limit of 1 GiB leaves room here: "
                   << roomy.err.substr(0, roomy.err.find('\n'));
    }
    while (high - low > 4) {
      const std::size_t middle = (low + high) / 2 / 4 * 4;
      (run(middle).status == 0 ? high : low) = middle;
    }
    int out_of_memory = 0;
    for (std::size_t kib = high; kib > low - 1024; kib -= 4) {
      SCOPED_TRACE(std::to_string(kib) + " KiB");
      Outcome outcome = run(kib);
      // The loader found no room: below here the program never starts.
      if (outcome.status == 127 && outcome.err.rfind(kBox, 0) != 0) break;
      // Nor does it where a static C library, which takes the first heap
      // memory in its own start-up, dies there by a segmentation fault.
      if (linked_statically && outcome.signal == SIGSEGV && outcome.err.empty()) break;
      if (outcome.status == 0) {
        EXPECT_EQ(Slurp(Path("out.xml")), plain);
        continue;
      }
      ExpectFailure(outcome, kBox + "Out of memory\n");
      ++out_of_memory;
    }
    if (linked_statically && out_of_memory == 0) {
      start_up_took_it = true;
      continue;
    }
    EXPECT_GT(out_of_memory, 0) << "no limit met the program short of memory";
  }
  if (start_up_took_it) {
    GTEST_SKIP() << "the tools are linked statically here: the C library's start-up takes the "
                    "first heap memory and dies there when the limit leaves none, so no limit "
                    "lets the program start and then meets it short of memory";
  }
}

// Random files through both programs as built (sanitized, in that build):
// each must end cleanly and write what the model of the two tools says.
TEST_F(Faults, RandomFilesRunClean) {
  std::mt19937 random(20251222);
  const std::string declarations[] = {"", "<?xml version=\"1.0\" encoding=\"windows-1251\"?>\r\n",
                                      kMark + "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"};
  // Bytes that matter to lines and to UTF-8, with letters between them.
  const std::string telling = "ab\r\n\n\x80\xBF\xC0\xC3\xD0\xD1\xE2\xED\xEF\xF0\xF4\xF8\xFF";
  for (int i = 0; i < 24; ++i) {
    std::string input = declarations[i % 3];
    const std::size_t size = std::uniform_int_distribution<std::size_t>(0, 6000)(random);
    for (std::size_t n = 0; n < size; ++n) {
      unsigned pick = random();
      input += i % 2 ? static_cast<char>(pick >> 8)
                     : telling[(pick >> 8) % telling.size()];
    }
    // 0x1A ends a file early: only every fourth file keeps it.
    if (i % 4 != 3) std::replace(input.begin(), input.end(), '\x1A', 'z');
    Spill(Path("in.xml"), input);
    for (const Program* tool : {&kTarvik, &kSenvol}) {
      SCOPED_TRACE(std::string(tool->name) + ", file " + std::to_string(i));
      ExpectSuccess(Run(*tool, {"in.xml", "out.xml"}));
      EXPECT_EQ(Slurp(Path("out.xml")),
                tool == &kTarvik ? model::Tarvik(input) : model::Senvol(input));
    }
    EXPECT_EQ(Slurp(Path("in.xml")), input);
  }
}

}  // namespace
}  // namespace vesk::e2e
