// Failure objects and the pending I/O result.
//
// Line-file operations never throw: they leave a code behind, and the frame
// turns it into an EInOutError with CheckIo() right after each operation.
#pragma once

#include <string>

namespace vesk {

class Exception {
 public:
  explicit Exception(std::string message) : message_(std::move(message)) {}
  virtual ~Exception() = default;
  const std::string& Message() const { return message_; }

 private:
  std::string message_;
};

class EInOutError : public Exception {
 public:
  explicit EInOutError(int code);
  int Code() const { return code_; }

 private:
  int code_;
};

class EOutOfMemory : public Exception {
 public:
  EOutOfMemory() : Exception("Out of memory") {}
};

// Codes of the line files' own.
inline constexpr int kIoFileNotOpen = 103;
inline constexpr int kIoFileNotOpenForOutput = 105;

// The text the I/O check shows for a code.
std::string IoMessage(int code);

// The pending I/O result of this thread: 0 when nothing is pending.
int PendingIo();
void SetPendingIo(int code);
// Returns the pending code and resets it to 0.
int TakePendingIo();

// Raises EInOutError for the pending code, resetting it.
[[noreturn]] void RaisePendingIo();

// Raises EInOutError for a pending code (resetting it); does nothing for 0.
// Inline: the frame asks after every operation, three times a line.
inline void CheckIo() {
  if (PendingIo() != 0) RaisePendingIo();
}

}  // namespace vesk
