// The thirteen operating-system calls the tools make, and nothing else.
//
// Each member stands in for one Windows call and keeps its arguments and the
// results its callers rely on. One implementation per platform lives beside
// this header (system_posix.cc, system_win32.cc), reached through the blocks
// of blocks.h; tests supply fakes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vesk {

using FileHandle = std::intptr_t;
inline constexpr FileHandle kInvalidFile = -1;
using SearchHandle = std::intptr_t;
inline constexpr SearchHandle kInvalidSearch = -1;

// Access, share, disposition and attribute values, as the Windows calls take them.
inline constexpr std::uint32_t kGenericRead = 0x80000000u;
inline constexpr std::uint32_t kGenericWrite = 0x40000000u;
inline constexpr std::uint32_t kShareRead = 1;
inline constexpr std::uint32_t kShareWrite = 2;
inline constexpr std::uint32_t kCreateAlways = 2;
inline constexpr std::uint32_t kOpenExisting = 3;
inline constexpr std::uint32_t kAttributeNormal = 0x80;

enum class FileType : std::uint32_t { kUnknown = 0, kDisk = 1, kChar = 2, kPipe = 3 };

// Code pages the conversions may name; 0 is the system's ANSI code page.
inline constexpr unsigned kAnsiCodePage = 0;
inline constexpr unsigned kWindows1251 = 1251;

// Error box style: one OK button and the error icon.
inline constexpr unsigned kBoxOkError = 0x10;

// System error codes the tools or their stand-ins name.
inline constexpr std::uint32_t kErrorFileNotFound = 2;
inline constexpr std::uint32_t kErrorPathNotFound = 3;
inline constexpr std::uint32_t kErrorTooManyOpenFiles = 4;
inline constexpr std::uint32_t kErrorAccessDenied = 5;
inline constexpr std::uint32_t kErrorReadFault = 23;
inline constexpr std::uint32_t kErrorWriteFault = 29;
inline constexpr std::uint32_t kErrorGenFailure = 31;
inline constexpr std::uint32_t kErrorSharingViolation = 32;
inline constexpr std::uint32_t kErrorInvalidParameter = 87;
inline constexpr std::uint32_t kErrorBrokenPipe = 109;
inline constexpr std::uint32_t kErrorDiskFull = 112;
inline constexpr std::uint32_t kErrorInsufficientBuffer = 122;
inline constexpr std::uint32_t kErrorFileTooLarge = 223;
inline constexpr std::uint32_t kErrorNoData = 232;

struct EntryInfo {
  bool directory = false;
};

class System {
 public:
  virtual ~System() = default;

  // GetCommandLineA, with the splitting that belongs to the platform: the
  // items of the command line, the program's name first, empty items dropped.
  // argc/argv are what the C run-time passed to main; a platform whose own
  // command line is one text may split that instead.
  virtual std::vector<std::string> CommandLine(int argc, char** argv) = 0;

  // FindFirstFileA: kInvalidSearch when no entry has that name; otherwise
  // fills *info. FindClose ends the search.
  virtual SearchHandle FindFirst(const std::string& name, EntryInfo* info) = 0;
  virtual void FindClose(SearchHandle search) = 0;

  // CreateFileA with no security attributes and no template. kInvalidFile on
  // failure, with the reason for LastError.
  virtual FileHandle CreateFile(const std::string& name, std::uint32_t access,
                                std::uint32_t share, std::uint32_t disposition,
                                std::uint32_t attributes) = 0;
  virtual FileType GetFileType(FileHandle file) = 0;

  // ReadFile: *done is the count read, 0 at the end of the input.
  virtual bool ReadFile(FileHandle file, unsigned char* buffer, std::uint32_t count,
                        std::uint32_t* done) = 0;
  // WriteFile: success means every byte was taken; on a failure *done
  // counts the bytes taken before it.
  virtual bool WriteFile(FileHandle file, const unsigned char* buffer, std::uint32_t count,
                         std::uint32_t* done) = 0;
  virtual bool CloseHandle(FileHandle file) = 0;
  // GetLastError: the code of the failed call just made.
  virtual std::uint32_t LastError() = 0;

  // MultiByteToWideChar with flags 0: units written, 0 for failure.
  virtual int MultiByteToWideChar(unsigned code_page, const unsigned char* bytes, int count,
                                  char16_t* units, int room) = 0;
  // WideCharToMultiByte with flags 0, no default character of its own and no
  // used-default flag: bytes written, 0 for failure.
  virtual int WideCharToMultiByte(unsigned code_page, const char16_t* units, int count,
                                  unsigned char* bytes, int room) = 0;

  // MessageBoxA with no owner window; returns once the box is dismissed.
  virtual void MessageBox(std::string_view text, std::string_view caption, unsigned style) = 0;

  [[noreturn]] virtual void ExitProcess(int status) = 0;
};

// The real calls of the platform this program was built for.
System& HostSystem();

}  // namespace vesk
