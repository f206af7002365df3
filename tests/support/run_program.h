// Running the built programs as a user runs them: no shell between, both
// output streams captured apart, in a fresh directory of each test's own.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/temp_dir.h"

namespace vesk::e2e {

// A built program: the name a copy of it gets, and where the build put it.
struct Program {
  const char* name;
  const char* path;
};

// File modes for every user: readable only, and a folder one can enter and
// list but not write in.
inline constexpr std::filesystem::perms kReadOnly = std::filesystem::perms::owner_read |
                                                    std::filesystem::perms::group_read |
                                                    std::filesystem::perms::others_read;
inline constexpr std::filesystem::perms kReadOnlyFolder =
    kReadOnly | std::filesystem::perms::owner_exec | std::filesystem::perms::group_exec |
    std::filesystem::perms::others_exec;

// The two tools as this build made them.
extern const Program kTarvik;
extern const Program kSenvol;

inline void PrintTo(const Program* program, std::ostream* out) { *out << program->name; }

struct Outcome {
  int status = -1;  // exit status; -1 when killed or not exited normally
  int signal = 0;   // the signal that ended it; 0 when it exited
  std::string out;
  std::string err;
  bool timed_out = false;
  long minor_faults = 0;  // page faults the program met that took no reading
};

// Runs argv[0] with the rest as its arguments in `cwd`, standard input from
// /dev/null, and collects both output streams until the program ends; killed
// after `limit`, so that a hang fails its test instead of stalling the run.
Outcome Spawn(const std::vector<std::string>& argv, const std::filesystem::path& cwd,
              std::chrono::seconds limit = std::chrono::seconds(60));

// The words that start a built program: its path, behind the emulator a
// cross build runs its programs through.
std::vector<std::string> ProgramCommand(const std::string& path);

// The same with `args` after it and the words of `wrapper` (prlimit, env,
// sh -c ...) before the emulator, so that whatever the wrapper sets up
// reaches the program on every build.
std::vector<std::string> WrappedCommand(std::vector<std::string> wrapper, const std::string& path,
                                        const std::vector<std::string>& args);

// The emulator's words as one string, behind those of a checker named by
// VESK_E2E_CHECKER (valgrind, say); empty where the host runs the programs
// itself.
std::string Emulator();

// A program without a dynamic loader: no library can be preloaded into it,
// and its C library's start-up takes its first heap memory itself.
bool LinkedStatically(const std::string& path);

using testing::Slurp;
using testing::Spill;

bool RunningAsRoot();

// Equal bytes, or where the two part, without dumping megabytes.
::testing::AssertionResult SameBytes(const std::string& actual, const std::string& expected);

// Status 0 and nothing on either stream; status 1 and `message` on standard
// error alone.
void ExpectSuccess(const Outcome& outcome);
void ExpectFailure(const Outcome& outcome, const std::string& message);

// Each test gets a fresh directory, `work` below a root of its own, removed
// afterwards.
class FreshDirectory : public ::testing::Test {
 protected:
  explicit FreshDirectory(std::string prefix) : prefix_(std::move(prefix)) {}

  void SetUp() override;
  void TearDown() override;

  std::filesystem::path Path(const std::string& name) const { return dir_ / name; }
  std::vector<std::string> Listing() const;

  Outcome Run(const Program& program, const std::vector<std::string>& args) const;
  // As a user whom file modes stop. As root that takes a drop to nobody, and a
  // copy of the program where the dropped user is sure to reach it.
  Outcome RunUnprivileged(const Program& program, const std::vector<std::string>& args) const;

  std::filesystem::path root_;
  std::filesystem::path dir_;

 private:
  std::string prefix_;
  std::optional<testing::TempDir> temp_;
};

}  // namespace vesk::e2e
