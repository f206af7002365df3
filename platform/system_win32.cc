// The system calls on Windows: each member is the kernel32 or user32 call it
// stands for, given exactly what the caller gives, its result passed back as
// the system made it. The callers' small reads and writes reach these calls
// in blocks (blocks.h).
#include <cstring>

#include "platform/blocks.h"
#include "platform/command_line.h"
#include "platform/system.h"
#include "platform/windows_api.h"

namespace vesk {
namespace {

static_assert(sizeof(wchar_t) == sizeof(char16_t), "UTF-16 units are the system's wide characters");
static_assert(sizeof(HANDLE) == sizeof(FileHandle), "a handle fits the portable handle type");
// INVALID_HANDLE_VALUE is the handle -1, the portable invalid handles.
static_assert(kInvalidFile == -1 && kInvalidSearch == -1);
static_assert(kGenericRead == GENERIC_READ && kGenericWrite == GENERIC_WRITE &&
              kShareRead == FILE_SHARE_READ && kShareWrite == FILE_SHARE_WRITE &&
              kCreateAlways == CREATE_ALWAYS && kOpenExisting == OPEN_EXISTING &&
              kAttributeNormal == FILE_ATTRIBUTE_NORMAL && kBoxOkError == (MB_OK | MB_ICONERROR) &&
              kAnsiCodePage == CP_ACP && kErrorBrokenPipe == ERROR_BROKEN_PIPE &&
              kErrorSharingViolation == ERROR_SHARING_VIOLATION &&
              kErrorFileTooLarge == ERROR_FILE_TOO_LARGE);
static_assert(static_cast<DWORD>(FileType::kUnknown) == FILE_TYPE_UNKNOWN &&
              static_cast<DWORD>(FileType::kDisk) == FILE_TYPE_DISK &&
              static_cast<DWORD>(FileType::kChar) == FILE_TYPE_CHAR &&
              static_cast<DWORD>(FileType::kPipe) == FILE_TYPE_PIPE);

// The error box takes zero-terminated texts, and reporting "Out of memory"
// must not allocate, so texts are copied into fixed buffers. A command line
// holds at most 32767 characters, so no message the tools make is cut.
char box_text[40 * 1024];
char box_caption[64];

void CopyTerminated(std::string_view from, char* to, std::size_t room) {
  std::size_t count = from.size() < room ? from.size() : room - 1;
  std::memcpy(to, from.data(), count);
  to[count] = '\0';
}

HANDLE ToHandle(std::intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }

// No Windows file name holds these; the system's search takes them as
// wildcards (< and > too), so a name with one of them would find some other
// entry. Looked up literally, such a name names nothing. The ? of a leading
// \\?\ (a name passed to the file system as it stands) is no wildcard.
bool HasWildcard(std::string_view name) {
  constexpr std::string_view kVerbatim = "\\\\?\\";
  if (name.substr(0, kVerbatim.size()) == kVerbatim) name.remove_prefix(kVerbatim.size());
  return name.find_first_of("*?<>") != std::string_view::npos;
}

class Win32System final : public System {
 public:
  // The C run-time's own argv follows other quoting rules (backslashes,
  // doubled quotes); the tools split the system's command line themselves.
  std::vector<std::string> CommandLine(int, char**) override {
    return SplitCommandLine(::GetCommandLineA());
  }

  SearchHandle FindFirst(const std::string& name, EntryInfo* info) override {
    if (HasWildcard(name)) {
      ::SetLastError(ERROR_FILE_NOT_FOUND);
      return kInvalidSearch;
    }
    WIN32_FIND_DATAA found;
    HANDLE search = ::FindFirstFileA(name.c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return kInvalidSearch;
    info->directory = (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    return reinterpret_cast<SearchHandle>(search);
  }

  void FindClose(SearchHandle search) override { ::FindClose(ToHandle(search)); }

  FileHandle CreateFile(const std::string& name, std::uint32_t access, std::uint32_t share,
                        std::uint32_t disposition, std::uint32_t attributes) override {
    HANDLE file = ::CreateFileA(name.c_str(), access, share, nullptr, disposition, attributes,
                                nullptr);
    if (file == INVALID_HANDLE_VALUE) return kInvalidFile;
    return reinterpret_cast<FileHandle>(file);
  }

  FileType GetFileType(FileHandle file) override {
    switch (::GetFileType(ToHandle(file))) {
      case FILE_TYPE_DISK: return FileType::kDisk;
      case FILE_TYPE_CHAR: return FileType::kChar;
      case FILE_TYPE_PIPE: return FileType::kPipe;
      default: return FileType::kUnknown;  // FILE_TYPE_UNKNOWN, FILE_TYPE_REMOTE
    }
  }

  // A broken pipe (109) comes back as the failure it is; the line file takes
  // it for the end of the input.
  bool ReadFile(FileHandle file, unsigned char* buffer, std::uint32_t count,
                std::uint32_t* done) override {
    DWORD got = 0;
    BOOL ok = ::ReadFile(ToHandle(file), buffer, count, &got, nullptr);
    *done = got;
    return ok != FALSE;
  }

  // A call may report success having taken only part of the bytes (a full
  // disk, a file-size limit under Wine): the rest goes in further calls, so
  // that success means every byte was taken. A call that takes none and
  // reports no error would never end; it is a write fault. On a failure
  // *done counts the bytes taken before it.
  bool WriteFile(FileHandle file, const unsigned char* buffer, std::uint32_t count,
                 std::uint32_t* done) override {
    *done = 0;
    while (*done < count) {
      DWORD put = 0;
      if (!::WriteFile(ToHandle(file), buffer + *done, count - *done, &put, nullptr)) return false;
      if (put == 0) {
        ::SetLastError(ERROR_WRITE_FAULT);
        return false;
      }
      *done += put;
    }
    return true;
  }

  bool CloseHandle(FileHandle file) override { return ::CloseHandle(ToHandle(file)) != FALSE; }

  std::uint32_t LastError() override { return ::GetLastError(); }

  int MultiByteToWideChar(unsigned code_page, const unsigned char* bytes, int count,
                          char16_t* units, int room) override {
    return ::MultiByteToWideChar(code_page, 0, reinterpret_cast<const char*>(bytes), count,
                                 reinterpret_cast<wchar_t*>(units), room);
  }

  int WideCharToMultiByte(unsigned code_page, const char16_t* units, int count,
                          unsigned char* bytes, int room) override {
    return ::WideCharToMultiByte(code_page, 0, reinterpret_cast<const wchar_t*>(units), count,
                                 reinterpret_cast<char*>(bytes), room, nullptr, nullptr);
  }

  void MessageBox(std::string_view text, std::string_view caption, unsigned style) override {
    CopyTerminated(text, box_text, sizeof box_text);
    CopyTerminated(caption, box_caption, sizeof box_caption);
    ::MessageBoxA(nullptr, box_text, box_caption, style);
  }

  [[noreturn]] void ExitProcess(int status) override {
    ::ExitProcess(static_cast<UINT>(status));
  }
};

}  // namespace

System& HostSystem() {
  static Win32System raw;
  static BlockedSystem<Win32System> system(raw);
  return system;
}

}  // namespace vesk
