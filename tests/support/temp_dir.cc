/*
 * Makes a uniquely named directory for a test and removes its tree on destruction, next to helpers
 * that read and write whole files. An empty path_ marks a directory that was never made.
 */
#include "tests/support/temp_dir.h"

#include <stdlib.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <system_error>

namespace vesk::testing {

namespace fs = std::filesystem;

TempDir::TempDir(std::string_view prefix) {
  std::error_code error;
  // mkdtemp overwrites the six X in place, so the pattern must be a writable string; afterwards it
  // holds the real name.
  std::string pattern = (fs::temp_directory_path(error) / (std::string(prefix) + "-XXXXXX")).string();
  if (error || ::mkdtemp(pattern.data()) == nullptr) {
    ADD_FAILURE() << "no temporary directory " << pattern << ": " << std::strerror(errno);
    return;
  }
  path_ = pattern;
}

TempDir::~TempDir() {
  if (path_.empty()) return;
  // A read-only directory would keep its entries from being removed.
  std::error_code ignored;
  for (auto it = fs::recursive_directory_iterator(path_, ignored);
       it != fs::recursive_directory_iterator(); it.increment(ignored)) {
    // is_directory follows links, so without the symlink test the mode of a directory outside the
    // tree could change. The iterator descends on increment, after access was added.
    if (it->is_directory(ignored) && !it->is_symlink(ignored)) {
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
    }
  }
  fs::remove_all(path_, ignored);
}

std::string Slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in.good()) << "cannot read " << path;
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void Spill(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  ASSERT_TRUE(out.good()) << "cannot write " << path;
}

}  // namespace vesk::testing
