/*
 * Plays the operating system for tests out of a few maps: files by name, open handles that refer
 * to a file by that name, and open searches. Handle-based calls and searches first pass through
 * one logging step, which also decides whether the call is to fail; the normal work follows only
 * if it is not. File contents belong to the name and not to the handle, so every handle on a name
 * sees the same bytes. Failures set up beforehand come out through the return value and the last
 * error code, while calls a test should not see throw std::logic_error.
 */
#include "tests/support/fake_system.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "codec/windows1251.h"

namespace vesk::testing {

FakeSystem::FakeSystem() = default;

void FakeSystem::AddFile(const std::string& name, std::string content, FileType type) {
  // Replaces an entry of the same name whole; a handle already open on the name reads the new
  // content from its old position.
  files_[name] = File{std::move(content), type, false};
}

void FakeSystem::AddDirectory(const std::string& name) { files_[name] = File{"", FileType::kUnknown, true}; }

void FakeSystem::FailCall(std::size_t n, std::uint32_t code, bool persist) {
  // The log grows before the comparison in Record, so the target is a log size: with 3 calls
  // logged and n = 1, the call that makes it 4 fails.
  fail_at_ = calls_.size() + n;
  fail_code_ = code;
  fail_persist_ = persist;
  // A table left from FailCallByKind would otherwise override the single code given here.
  fail_code_by_call_.clear();
}

void FakeSystem::FailCallByKind(std::size_t n, std::map<std::string, std::uint32_t> code_by_call,
                                std::uint32_t other, bool persist) {
  // Has to come before the table is stored, because FailCall empties it.
  FailCall(n, other, persist);
  fail_code_by_call_ = std::move(code_by_call);
}

void FakeSystem::BreakAt(const std::string& name, std::size_t at, std::uint32_t code,
                         bool whole) {
  breaks_[name] = Break{at, code, whole};
}

void FakeSystem::FailNext(const std::string& what, std::uint32_t code) {
  fail_next_what_ = what;
  fail_next_code_ = code;
}

std::vector<FakeSystem::Call> FakeSystem::CallsOf(const std::string& what) const {
  std::vector<Call> out;
  for (const Call& call : calls_) {
    if (call.what == what) out.push_back(call);
  }
  return out;
}

// Success leaves last_error_ as it was. A failure set by position wins over one set by name, which
// then stays armed for a later call.
bool FakeSystem::Record(const std::string& what, const std::string& name, std::uint32_t count) {
  calls_.push_back({what, name, count, false});
  bool fail = false;
  if (fail_at_ != 0 && (calls_.size() == fail_at_ || (fail_persist_ && calls_.size() > fail_at_))) {
    fail = true;
    auto by_call = fail_code_by_call_.find(what);
    last_error_ = by_call == fail_code_by_call_.end() ? fail_code_ : by_call->second;
  } else if (!fail_next_what_.empty() && what == fail_next_what_) {
    fail = true;
    last_error_ = fail_next_code_;
    // Clearing the name makes this failure happen once.
    fail_next_what_.clear();
  }
  calls_.back().failed = fail;
  return fail;
}

// The pointer goes into open_, so it is good only until that handle is erased.
FakeSystem::Handle* FakeSystem::Find(FileHandle file) {
  auto it = open_.find(file);
  return it == open_.end() ? nullptr : &it->second;
}

std::vector<std::string> FakeSystem::CommandLine(int, char**) {
  std::vector<std::string> items{"tool"};
  for (const std::string& argument : arguments_) {
    // Empty arguments are dropped, so later ones move up a place.
    if (!argument.empty()) items.push_back(argument);
  }
  return items;
}

SearchHandle FakeSystem::FindFirst(const std::string& name, EntryInfo* info) {
  if (Record("FindFirst", name, 0)) return kInvalidSearch;
  auto it = files_.find(name);
  if (it == files_.end()) {
    last_error_ = kErrorFileNotFound;
    return kInvalidSearch;
  }
  info->directory = it->second.directory;
  // Searches and files draw numbers from the same counter, so a search handle never equals a file
  // handle.
  SearchHandle search = next_handle_++;
  searches_.insert(search);
  return search;
}

void FakeSystem::FindClose(SearchHandle search) {
  // The result is ignored: a close chosen to fail still sets the error code and is logged as
  // failed, but the search is released anyway.
  Record("FindClose", "", 0);
  if (searches_.erase(search) == 0) throw std::logic_error("FindClose of an unknown search");
}

FileHandle FakeSystem::CreateFile(const std::string& name, std::uint32_t access,
                                  std::uint32_t share, std::uint32_t disposition,
                                  std::uint32_t attributes) {
  if (Record("CreateFile", name, access)) return kInvalidFile;
  if (attributes != kAttributeNormal) throw std::logic_error("unexpected attributes");
  auto it = files_.find(name);
  if (it != files_.end() && it->second.directory) {
    last_error_ = kErrorAccessDenied;
    return kInvalidFile;
  }
  for (const auto& [handle, other] : open_) {
    if (other.name != name) continue;
    // Checked both ways: the new access against what the earlier handle shares, and the earlier
    // access against what the new one shares. A file open for writing thus refuses a reader that
    // shares only reading, even if the writer shares reading.
    auto allowed = [](std::uint32_t wanted, std::uint32_t sharing) {
      return (!(wanted & kGenericRead) || (sharing & kShareRead)) &&
             (!(wanted & kGenericWrite) || (sharing & kShareWrite));
    };
    if (!allowed(access, other.share) || !allowed(other.access, share)) {
      last_error_ = kErrorSharingViolation;
      return kInvalidFile;
    }
  }
  if (disposition == kOpenExisting) {
    if (it == files_.end()) {
      last_error_ = kErrorFileNotFound;
      return kInvalidFile;
    }
  } else if (disposition == kCreateAlways) {
    // Creates a missing file as an empty disk file. Reached only after the sharing check, so a
    // refused open leaves the old content whole.
    File& file = files_[name];
    if (file.type == FileType::kDisk) file.content.clear();
  } else {
    throw std::logic_error("unexpected disposition");
  }
  FileHandle handle = next_handle_++;
  open_[handle] = Handle{name, access, share, 0};
  return handle;
}

FileType FakeSystem::GetFileType(FileHandle file) {
  // Looked up before logging so that the log can carry the file's name; an unknown handle is
  // logged with an empty one.
  Handle* handle = Find(file);
  if (Record("GetFileType", handle ? handle->name : "", 0) || !handle) return FileType::kUnknown;
  return files_[handle->name].type;
}

bool FakeSystem::ReadFile(FileHandle file, unsigned char* buffer, std::uint32_t count,
                          std::uint32_t* done) {
  Handle* handle = Find(file);
  *done = 0;
  if (Record("ReadFile", handle ? handle->name : "", count)) return false;
  if (!handle || !(handle->access & kGenericRead)) {
    last_error_ = kErrorInvalidHandle;
    return false;
  }
  const std::string& content = files_[handle->name].content;
  // The position may lie past the end if the file was emptied or replaced meanwhile; the min keeps
  // the unsigned subtraction from wrapping and gives 0 left.
  std::size_t left = content.size() - std::min(handle->position, content.size());
  std::size_t take = std::min<std::size_t>({left, count, read_limit_});
  // With the break at 10, position 8 and 8 bytes to take, a whole refusal fails at once; otherwise
  // 2 bytes are returned and the next read, at 10, fails. A read at the end of the file takes
  // nothing and succeeds with a count of 0.
  if (auto bad = breaks_.find(handle->name); bad != breaks_.end() && take > 0 &&
                                             handle->position + take > bad->second.at) {
    if (bad->second.whole || handle->position >= bad->second.at) {
      last_error_ = bad->second.code;
      return false;
    }
    take = bad->second.at - handle->position;
  }
  std::memcpy(buffer, content.data() + handle->position, take);
  handle->position += take;
  *done = static_cast<std::uint32_t>(take);
  return true;
}

bool FakeSystem::WriteFile(FileHandle file, const unsigned char* buffer, std::uint32_t count,
                           std::uint32_t* done) {
  Handle* handle = Find(file);
  *done = 0;
  if (Record("WriteFile", handle ? handle->name : "", count)) return false;
  if (!handle || !(handle->access & kGenericWrite)) {
    last_error_ = kErrorInvalidHandle;
    return false;
  }
  std::string& content = files_[handle->name].content;
  if (auto full = breaks_.find(handle->name); full != breaks_.end() && count > 0 &&
                                              content.size() + count > full->second.at) {
    // With the break at 10, 8 bytes held and 5 to write, 2 are appended and counted, yet the call
    // fails. The min gives no room when the content is already past the break.
    const std::size_t room =
        full->second.whole ? 0 : full->second.at - std::min(full->second.at, content.size());
    content.append(reinterpret_cast<const char*>(buffer), room);
    *done = static_cast<std::uint32_t>(room);
    last_error_ = full->second.code;
    return false;
  }
  // Writes go to the end of the content; the handle's position serves reads alone.
  content.append(reinterpret_cast<const char*>(buffer), count);
  *done = count;
  return true;
}

bool FakeSystem::CloseHandle(FileHandle file) {
  Handle* handle = Find(file);
  // Logged while the handle still exists, since its name is gone after the erase.
  bool fail = Record("CloseHandle", handle ? handle->name : "", 0);
  if (!handle) {
    last_error_ = kErrorInvalidHandle;
    return false;
  }
  // Like the real call, a failing close still releases the handle.
  open_.erase(file);
  return !fail;
}

int FakeSystem::MultiByteToWideChar(unsigned code_page, const unsigned char* bytes, int count,
                                    char16_t* units, int room) {
  if (Record("MultiByteToWideChar", "", static_cast<std::uint32_t>(count))) return 0;
  // Each byte becomes one unit, so room for count units is enough.
  if (code_page != kWindows1251 || count <= 0 || room < count) {
    last_error_ = kErrorInvalidParameter;
    return 0;
  }
  cp1251::Decode(bytes, count, units);
  return count;
}

int FakeSystem::WideCharToMultiByte(unsigned code_page, const char16_t* units, int count,
                                    unsigned char* bytes, int room) {
  if (Record("WideCharToMultiByte", "", static_cast<std::uint32_t>(count))) return 0;
  if (code_page != kWindows1251 || count <= 0 || room < 2 * count) {
    last_error_ = kErrorInvalidParameter;
    return 0;
  }
  // The plain form of the POSIX layer's stand-in; two bytes a unit always fit.
  return cp1251::Encode(units, count, bytes, room);
}

void FakeSystem::MessageBox(std::string_view text, std::string_view caption, unsigned style) {
  // Boxes stay out of the call log and so do not shift the count FailCall works by.
  if (caption != "vesk" || style != kBoxOkError) throw std::logic_error("unexpected box");
  boxes_.emplace_back(text);
}

void FakeSystem::ExitProcess(int status) {
  // Stored before the throw, so a test that catches the exception can still read the status.
  exit_status_ = status;
  throw std::logic_error("ExitProcess is not to be called in tests");
}

}  // namespace vesk::testing
