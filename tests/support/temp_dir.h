// A fresh directory of a test's own under the system's temporary directory
// (TMPDIR), removed with all it holds when the test is done.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace vesk::testing {

class TempDir {
 public:
  // `prefix` names the directory for whoever finds one left behind. A
  // directory that cannot be made fails the test, and path() is empty.
  explicit TempDir(std::string_view prefix);
  // Also what a test made read-only inside goes.
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::string Path(std::string_view name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

// A whole file's bytes, failing the test when it cannot be read.
std::string Slurp(const std::filesystem::path& path);
// Writes `bytes` as the whole file, failing the test when it cannot.
void Spill(const std::filesystem::path& path, const std::string& bytes);

}  // namespace vesk::testing
