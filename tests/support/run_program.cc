/*
 * Starts built programs directly, without a shell, and gathers exit status, ending signal, both
 * output streams and the fault count in one Outcome. The fixture's run methods build a command
 * with WrappedCommand and hand it to Spawn, which forks, drains two pipes until both close or the
 * limit passes, and then reaps the child. SetUp must come first, since the directory it makes
 * becomes the program's current directory. When a pipe or the fork fails, the test is marked
 * failed and the Outcome keeps status -1.
 */
#include "tests/support/run_program.h"

#include <elf.h>
#include <fcntl.h>
#include <link.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string_view>

#include "tests/support/bytes.h"

namespace vesk::e2e {

namespace fs = std::filesystem;

namespace {

// A checker to run the programs under, as CI runs the suite once under
// valgrind: its words, blank-separated.
std::string_view Checker() {
  const char* checker = std::getenv("VESK_E2E_CHECKER");
  return checker == nullptr ? "" : checker;
}

}  // namespace

Outcome Spawn(const std::vector<std::string>& argv, const fs::path& cwd,
              std::chrono::seconds limit) {
  Outcome outcome;
  int out_pipe[2];
  int err_pipe[2];
  // Close-on-exec drops the child's spare pipe ends at execvp. dup2 makes descriptors 1 and 2
  // without that flag, so of these pipes only those two stay open in the program.
  if (::pipe2(out_pipe, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "pipe: " << std::strerror(errno);
    return outcome;
  }
  if (::pipe2(err_pipe, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "pipe: " << std::strerror(errno);
    ::close(out_pipe[0]);
    ::close(out_pipe[1]);
    return outcome;
  }
  // The pointers borrow from argv, which outlives the call, and the list is built before the fork
  // so that the child need not allocate. execvp wants the closing null.
  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);

  pid_t child = ::fork();
  if (child == 0) {
    // The program must ignore SIGPIPE and SIGXFSZ by itself; it must not
    // inherit that.
    ::signal(SIGPIPE, SIG_DFL);
    ::signal(SIGXFSZ, SIG_DFL);
    // A failed step here ends the child with 126 and a failed execvp with 127, so the caller sees
    // either as an ordinary exit status. _exit leaves the parent's copied stdio buffers unflushed.
    int null_in = ::open("/dev/null", O_RDONLY);
    if (null_in < 0 || ::dup2(null_in, 0) < 0 || ::dup2(out_pipe[1], 1) < 0 ||
        ::dup2(err_pipe[1], 2) < 0 || ::chdir(cwd.c_str()) != 0) {
      ::_exit(126);
    }
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  if (child < 0) {
    ADD_FAILURE() << "fork: " << std::strerror(errno);
    ::close(out_pipe[0]);
    ::close(err_pipe[0]);
    return outcome;
  }

  const auto deadline = std::chrono::steady_clock::now() + limit;
  pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
  std::string* sinks[2] = {&outcome.out, &outcome.err};
  // Both pipes are drained together, since a program blocked on one full pipe would never finish
  // the other. End of file comes only when no writer is left, which is why the parent closed its
  // own write ends.
  int open_streams = 2;
  while (open_streams > 0) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    // A remainder under one millisecond is cut to 0 and counts as expired. A negative timeout must
    // not reach poll, which would then wait without limit.
    if (left.count() <= 0) {
      outcome.timed_out = true;
      ::kill(child, SIGKILL);
      break;
    }
    // On a timeout poll returns 0 and sets no revents, so the loop comes round to the deadline
    // check, which kills the child.
    int ready = ::poll(fds, 2, static_cast<int>(left.count()));
    if (ready < 0) {
      if (errno == EINTR) continue;
      ADD_FAILURE() << "poll: " << std::strerror(errno);
      break;
    }
    for (int i = 0; i < 2; ++i) {
      // Not only POLLIN counts: a hang-up without data must reach read as well, whose 0 then
      // closes the stream.
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char chunk[4096];
      ssize_t got = ::read(fds[i].fd, chunk, sizeof chunk);
      if (got > 0) {
        sinks[i]->append(chunk, static_cast<std::size_t>(got));
      } else if (got == 0 || errno != EINTR) {
        ::close(fds[i].fd);
        // poll ignores a negative descriptor and clears its revents, so the finished stream can
        // keep its slot.
        fds[i].fd = -1;
        --open_streams;
      }
    }
  }
  for (pollfd& fd : fds) {
    if (fd.fd >= 0) ::close(fd.fd);
  }
  // wait4 reports the resource usage of this one child, where getrusage would add up all children
  // reaped so far.
  int wait_status = 0;
  rusage usage{};
  while (::wait4(child, &wait_status, 0, &usage) < 0 && errno == EINTR) {
  }
  outcome.minor_faults = usage.ru_minflt;
  if (WIFEXITED(wait_status)) outcome.status = WEXITSTATUS(wait_status);
  if (WIFSIGNALED(wait_status)) outcome.signal = WTERMSIG(wait_status);
  return outcome;
}

std::vector<std::string> ProgramCommand(const std::string& path) {
  return WrappedCommand({}, path, {});
}

std::vector<std::string> WrappedCommand(std::vector<std::string> wrapper, const std::string& path,
                                        const std::vector<std::string>& args) {
  // With ' ' as separator, "a  b" gives "a", then an empty word that is skipped, then "b". For the
  // last word find returns npos, which min cuts to the length, so remove_prefix never runs past
  // the end.
  auto add_words = [&](std::string_view words, char separator) {
    while (!words.empty()) {
      std::size_t end = std::min(words.find(separator), words.size());
      if (end > 0) wrapper.emplace_back(words.substr(0, end));
      words.remove_prefix(std::min(end + 1, words.size()));
    }
  };
  add_words(Checker(), ' ');
  add_words(VESK_EMULATOR, ';');
  wrapper.push_back(path);
  wrapper.insert(wrapper.end(), args.begin(), args.end());
  return wrapper;
}

std::string Emulator() {
  std::string words = VESK_EMULATOR;
  std::replace(words.begin(), words.end(), ';', ' ');
  // The joining blank is added only when both parts have words, so a checker alone gets no
  // trailing blank.
  if (!Checker().empty()) words = std::string(Checker()) + (words.empty() ? "" : " ") + words;
  return words;
}

bool LinkedStatically(const std::string& path) {
  // The tools come from the same compiler as this test: the same word size
  // and byte order.
  std::ifstream file(path, std::ios::binary);
  ElfW(Ehdr) header{};
  file.read(reinterpret_cast<char*>(&header), sizeof header);
  if (!file || std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0) {
    ADD_FAILURE() << path << " is no program of this build";
    return false;
  }
  // A dynamically linked program names its loader in a PT_INTERP segment, so finding none means
  // static. The step between entries is the size the file itself gives.
  for (int i = 0; i < header.e_phnum; ++i) {
    ElfW(Phdr) segment{};
    file.seekg(static_cast<std::streamoff>(header.e_phoff + i * header.e_phentsize));
    file.read(reinterpret_cast<char*>(&segment), sizeof segment);
    if (!file) {
      ADD_FAILURE() << "cannot read the program headers of " << path;
      return false;
    }
    if (segment.p_type == PT_INTERP) return false;
  }
  return true;
}

bool RunningAsRoot() { return ::geteuid() == 0; }

::testing::AssertionResult SameBytes(const std::string& actual, const std::string& expected) {
  if (actual == expected) return ::testing::AssertionSuccess();
  std::size_t at = 0;
  while (at < actual.size() && at < expected.size() && actual[at] == expected[at]) ++at;
  // Shows 24 bytes starting up to 8 before the difference: one at 20 prints bytes 12 to 35. The
  // start is never past either string's end, so substr cannot throw.
  const std::size_t from = at < 8 ? 0 : at - 8;
  return ::testing::AssertionFailure()
         << "sizes " << actual.size() << " and " << expected.size() << ", first difference at "
         << at << "\n  actual:   " << testing::Hex(std::string_view(actual).substr(from, 24))
         << "\n  expected: " << testing::Hex(std::string_view(expected).substr(from, 24));
}

void ExpectSuccess(const Outcome& outcome) {
  EXPECT_FALSE(outcome.timed_out);
  EXPECT_EQ(outcome.status, 0);
  EXPECT_EQ(outcome.out, "");
  EXPECT_EQ(outcome.err, "");
}

void ExpectFailure(const Outcome& outcome, const std::string& message) {
  EXPECT_FALSE(outcome.timed_out);
  EXPECT_EQ(outcome.status, 1);
  EXPECT_EQ(outcome.out, "");
  EXPECT_TRUE(SameBytes(outcome.err, message));
}

const Program kTarvik{"tarvik", TARVIK_PATH};
const Program kSenvol{"senvol", SENVOL_PATH};

void FreshDirectory::SetUp() {
  temp_.emplace(prefix_);
  // A fatal failure returns from SetUp here, before a directory is created relative to an empty
  // root.
  ASSERT_FALSE(temp_->path().empty());
  root_ = temp_->path();
  dir_ = root_ / "work";
  fs::create_directory(dir_);
  // Only a run dropped to nobody needs to reach in; otherwise the root stays
  // private to its owner, as mkdtemp made it.
  if (RunningAsRoot()) {
    // mkdtemp gives mode 0700; the dropped user needs to pass through the root and to write in the
    // work directory.
    fs::permissions(root_, fs::perms::all);
    fs::permissions(dir_, fs::perms::all);
  }
}

void FreshDirectory::TearDown() { temp_.reset(); }

std::vector<std::string> FreshDirectory::Listing() const {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir_)) {
    names.push_back(entry.path().filename().string());
  }
  // Directory iteration has no set order, so sorting lets tests compare against a fixed list.
  std::sort(names.begin(), names.end());
  return names;
}

Outcome FreshDirectory::Run(const Program& program, const std::vector<std::string>& args) const {
  return Spawn(WrappedCommand({}, program.path, args), dir_);
}

Outcome FreshDirectory::RunUnprivileged(const Program& program,
                                        const std::vector<std::string>& args) const {
  if (!RunningAsRoot()) return Run(program, args);
  // The copy lies beside the work directory, not in it, so Listing does not show it.
  const fs::path copy = root_ / program.name;
  std::error_code error;
  fs::copy_file(program.path, copy, fs::copy_options::overwrite_existing, error);
  if (!error) {
    fs::permissions(copy, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec,
                    error);
  }
  // Catches a failure of either step, as permissions runs only after a good copy and reports into
  // the same error.
  if (error) {
    ADD_FAILURE() << "cannot copy " << program.path << " to " << copy << ": " << error.message();
    return {};
  }
  // setpriv comes first, so the checker and emulator run as the dropped user too.
  return Spawn(WrappedCommand({"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"},
                              copy.string(), args),
               dir_);
}

}  // namespace vesk::e2e
