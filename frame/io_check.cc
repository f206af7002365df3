#include "frame/io_check.h"

namespace vesk {
namespace {

// The tools run one thread, so the pending result of that thread is one
// word: a thread_local would cost the Windows build, whose run-time emulates
// thread storage behind a lock, about a tenth of a run (three checks a line).
int pending_io = 0;

struct CodeText {
  int code;
  const char* text;
};

constexpr CodeText kIoTexts[] = {
    {2, "File not found"},       {3, "Invalid filename"},         {4, "Too many open files"},
    {5, "File access denied"},   {100, "Read beyond end of file"}, {101, "Disk full"},
    {106, "Invalid numeric input"},
};

}  // namespace

std::string IoMessage(int code) {
  for (const CodeText& entry : kIoTexts) {
    if (entry.code == code) return entry.text;
  }
  // A code without an entry, such as 103, gives "I/O error 103".
  return "I/O error " + std::to_string(code);
}

EInOutError::EInOutError(int code) : Exception(IoMessage(code)), code_(code) {}

int PendingIo() { return pending_io; }
void SetPendingIo(int code) { pending_io = code; }

int TakePendingIo() {
  int code = pending_io;
  pending_io = 0;
  return code;
}

// Taking the code resets it before the throw, so the next check does not raise it again.
void RaisePendingIo() { throw EInOutError(TakePendingIo()); }

}  // namespace vesk
