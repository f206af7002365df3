// Running the built programs as a user runs them: no shell between, both
// output streams captured apart, in a fresh directory of each test's own.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace vesk::e2e {

// A built program: the name a copy of it gets, and where the build put it.
struct Program {
  const char* name;
  const char* path;
};

struct Outcome {
  int status = -1;  // exit status; -1 when killed or not exited normally
  std::string out;
  std::string err;
  bool timed_out = false;
};

// Runs argv[0] with the rest as its arguments in `cwd`, standard input from
// /dev/null, and collects both output streams until the program ends; killed
// after `limit`, so that a hang fails its test instead of stalling the run.
Outcome Spawn(const std::vector<std::string>& argv, const std::filesystem::path& cwd,
              std::chrono::seconds limit = std::chrono::seconds(60));

// The words that start a built program: its path, behind the emulator a
// cross build runs its programs through.
std::vector<std::string> ProgramCommand(const std::string& path);

std::string Slurp(const std::filesystem::path& path);
void Spill(const std::filesystem::path& path, const std::string& bytes);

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
};

}  // namespace vesk::e2e
