// An in-memory system for tests: files by name, a log of every call, and any
// call made to fail with a chosen code, once or from then on.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/system.h"

namespace vesk::testing {

// The code Windows gives for a handle it does not know; the fake gives it
// too, and no code of the tools asks for it.
inline constexpr std::uint32_t kErrorInvalidHandle = 6;

class FakeSystem : public System {
 public:
  struct Call {
    std::string what;  // "FindFirst", "CreateFile", "ReadFile", ...
    std::string name;  // the file's name, for calls on a file
    std::uint32_t count = 0;  // bytes or units asked for
    bool failed = false;
  };

  struct File {
    std::string content;
    FileType type = FileType::kDisk;
    bool directory = false;
  };

  FakeSystem();

  void AddFile(const std::string& name, std::string content, FileType type = FileType::kDisk);
  void AddDirectory(const std::string& name);
  bool Exists(const std::string& name) const { return files_.count(name) != 0; }
  const std::string& Content(const std::string& name) const { return files_.at(name).content; }

  // The program's arguments, after its name.
  void SetArguments(std::vector<std::string> arguments) { arguments_ = std::move(arguments); }

  // The nth counted call from now (1 = the next) fails with `code`; with
  // `persist`, every counted call after it fails too.
  void FailCall(std::size_t n, std::uint32_t code, bool persist = false);
  // As FailCall, with the code each failing call gives chosen by its name
  // ("ReadFile" 23, "WriteFile" 112, ...), as a device that goes bad would;
  // a name missing from the table fails with `other`.
  void FailCallByKind(std::size_t n, std::map<std::string, std::uint32_t> code_by_call,
                      std::uint32_t other, bool persist = false);
  // The first call named `what` from now fails.
  void FailNext(const std::string& what, std::uint32_t code);
  // ReadFile hands over at most this many bytes a call.
  void LimitReads(std::uint32_t most) { read_limit_ = most; }
  // The medium under `name` goes bad at byte `at`: a read that reaches it
  // fails with `code`, and so does a write that would take the file past it
  // (a disk that is full there). `whole`: such a request is refused whole, as
  // Windows refuses a large one; otherwise the bytes before the place go
  // first, as a POSIX kernel takes them (a read then returns them, a write
  // fails with them counted), and the next request fails.
  void BreakAt(const std::string& name, std::size_t at, std::uint32_t code, bool whole);

  const std::vector<Call>& Calls() const { return calls_; }
  std::vector<Call> CallsOf(const std::string& what) const;
  std::size_t CountedCalls() const { return calls_.size(); }
  const std::vector<std::string>& Boxes() const { return boxes_; }
  std::size_t OpenHandles() const { return open_.size(); }
  // Searches begun by FindFirst and not yet ended by FindClose.
  std::size_t OpenSearches() const { return searches_.size(); }
  std::optional<int> ExitStatus() const { return exit_status_; }

  std::vector<std::string> CommandLine(int argc, char** argv) override;
  SearchHandle FindFirst(const std::string& name, EntryInfo* info) override;
  void FindClose(SearchHandle search) override;
  FileHandle CreateFile(const std::string& name, std::uint32_t access, std::uint32_t share,
                        std::uint32_t disposition, std::uint32_t attributes) override;
  FileType GetFileType(FileHandle file) override;
  bool ReadFile(FileHandle file, unsigned char* buffer, std::uint32_t count,
                std::uint32_t* done) override;
  bool WriteFile(FileHandle file, const unsigned char* buffer, std::uint32_t count,
                 std::uint32_t* done) override;
  bool CloseHandle(FileHandle file) override;
  std::uint32_t LastError() override { return last_error_; }
  int MultiByteToWideChar(unsigned code_page, const unsigned char* bytes, int count,
                          char16_t* units, int room) override;
  int WideCharToMultiByte(unsigned code_page, const char16_t* units, int count,
                          unsigned char* bytes, int room) override;
  void MessageBox(std::string_view text, std::string_view caption, unsigned style) override;
  [[noreturn]] void ExitProcess(int status) override;

 private:
  struct Handle {
    std::string name;
    std::uint32_t access;
    std::uint32_t share;
    std::size_t position = 0;
  };

  // Logs a call; true when it is to fail (LastError then gives the code).
  bool Record(const std::string& what, const std::string& name, std::uint32_t count);
  Handle* Find(FileHandle file);

  std::map<std::string, File> files_;
  std::map<FileHandle, Handle> open_;
  std::set<SearchHandle> searches_;
  FileHandle next_handle_ = 100;
  std::vector<std::string> arguments_;
  std::vector<Call> calls_;
  std::vector<std::string> boxes_;
  std::uint32_t last_error_ = 0;
  std::uint32_t read_limit_ = UINT32_MAX;
  struct Break {
    std::size_t at;
    std::uint32_t code;
    bool whole;
  };
  std::map<std::string, Break> breaks_;
  std::size_t fail_at_ = 0;  // index into calls_ + 1; 0 for none
  bool fail_persist_ = false;
  std::uint32_t fail_code_ = 0;
  std::map<std::string, std::uint32_t> fail_code_by_call_;
  std::string fail_next_what_;
  std::uint32_t fail_next_code_ = 0;
  std::optional<int> exit_status_;
};

}  // namespace vesk::testing
