#include "frame/tool_frame.h"

#include <cstdlib>
#include <exception>
#include <new>
#include <vector>

#include "frame/io_check.h"
#include "frame/line_file.h"
#include "frame/messages.h"

namespace vesk {
namespace {

// Made before main, so that reporting a shortage of memory needs none.
const EOutOfMemory out_of_memory;

// A throw needs memory of its own: the run-time takes it from the heap, or
// from an emergency pool that it allocates before main, and aborts with
// neither. Where the heap gives nothing at all, as under a tight limit of the
// address space, the run must report "Out of memory" without a throw; malloc
// asks without one, where a failing new would itself throw. (The volatile
// keeps a compiler from taking the answer for granted.)
bool HeapGivesRoomForAThrow() {
  constexpr std::size_t kRoom = 4096;
  void* volatile probe = std::malloc(kRoom);
  const bool given = probe != nullptr;
  std::free(probe);
  return given;
}

std::string Concat(std::string_view text, const std::string& name) {
  std::string message(text);
  message += name;
  return message;
}

bool InputExists(System& system, const std::string& name) {
  EntryInfo info;
  SearchHandle search = system.FindFirst(name, &info);
  if (search == kInvalidSearch) return false;
  system.FindClose(search);
  return !info.directory;
}

// A whole run from the command line to the last line written: the arguments
// and the input checked, both files opened, the first line and then every
// further one read, ruled and written. Every failure leaves as an exception.
void RunConversion(System& system, std::string_view usage, LineRules& rules, int argc, char** argv,
                   LineFile& input, LineFile& output) {
  std::vector<std::string> items = system.CommandLine(argc, argv);
  if (items.size() != 3) throw Exception(std::string(usage));
  const std::string& input_name = items[1];
  const std::string& output_name = items[2];
  if (!InputExists(system, input_name)) throw Exception(Concat(messages::kFileNotFound, input_name));

  input.Bind(input_name);
  output.Bind(output_name);
  try {
    input.OpenRead();
    CheckIo();
  } catch (...) {
    throw Exception(Concat(messages::kCannotOpenForReading, input_name));
  }
  try {
    output.OpenWrite();
    CheckIo();
  } catch (...) {
    throw Exception(Concat(messages::kCannotOpenForWriting, output_name));
  }

  std::string line;
  input.ReadLine(line);
  CheckIo();
  rules.FirstLine(line);
  output.WriteLine(line);
  CheckIo();
  bool at_end = false;
  do {
    const unsigned char* bytes = nullptr;
    std::size_t size = 0;
    if (!input.ReadWhole(&bytes, &size)) {
      input.ReadLine(line);
      CheckIo();
      if (!rules.LineInto(reinterpret_cast<const unsigned char*>(line.data()), line.size(), output)) {
        rules.Line(line);
        output.WriteLine(line);
      }
    } else if (!rules.LineInto(bytes, size, output)) {
      line.assign(reinterpret_cast<const char*>(bytes), size);
      rules.Line(line);
      output.WriteLine(line);
    }
    CheckIo();
    at_end = input.AtEnd();
    CheckIo();
  } while (!at_end);
}

void Report(System& system, std::string_view message) {
  system.MessageBox(message, kBoxCaption, kBoxOkError);
}

}  // namespace

int RunTool(System& system, std::string_view usage, LineRules& rules, int argc, char** argv) {
  LineFile input(system);
  LineFile output(system);
  bool failed = true;
  if (!HeapGivesRoomForAThrow()) {
    Report(system, out_of_memory.Message());
  } else {
    try {
      RunConversion(system, usage, rules, argc, argv, input, output);
      failed = false;
    } catch (const Exception& failure) {
      Report(system, failure.Message());
    } catch (const std::bad_alloc&) {
      Report(system, out_of_memory.Message());
    } catch (const std::exception& failure) {
      Report(system, failure.what());
    } catch (...) {
      Report(system, messages::kUnknownFailure);
    }
  }

  // A failed close of the input cannot lose data and stays silent; a failed
  // close of the output can, so it is reported unless a failure already was.
  input.Close();
  TakePendingIo();
  output.Close();
  int close_code = TakePendingIo();
  if (close_code != 0 && !failed) {
    failed = true;
    try {
      Report(system, IoMessage(close_code));
    } catch (const std::bad_alloc&) {
      Report(system, out_of_memory.Message());
    }
  }
  return failed ? kExitFailure : kExitSuccess;
}

}  // namespace vesk
