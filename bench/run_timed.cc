// Runs a command and prints what it cost: wall seconds, user seconds,
// system seconds and the peak resident KiB of the largest process, in one
// line. Processor time comes from the kernel's accounting of the reaped
// child, to the microsecond.
//
//   run_timed COMMAND ARG...
//   run_timed -l LIST COMMAND ARG...
//     once for each line "IN OUT" of LIST, with the arguments {in} and {out}
//     replaced: a folder of files, one process each, as a user converts it.
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

extern char** environ;

namespace {

struct Cost {
  double user = 0;
  double system = 0;
  long peak_kib = 0;
};

double Seconds(const timeval& time) { return static_cast<double>(time.tv_sec) + time.tv_usec / 1e6; }

// Runs one command to its end; false when it could not start or failed.
bool Run(const std::vector<std::string>& command, Cost& cost) {
  std::vector<char*> argv;
  for (const std::string& item : command) argv.push_back(const_cast<char*>(item.c_str()));
  argv.push_back(nullptr);
  pid_t child;
  if (posix_spawnp(&child, argv[0], nullptr, nullptr, argv.data(), environ) != 0) {
    std::perror(argv[0]);
    return false;
  }
  int status = 0;
  rusage usage{};
  if (wait4(child, &status, 0, &usage) != child) return false;
  cost.user += Seconds(usage.ru_utime);
  cost.system += Seconds(usage.ru_stime);
  if (usage.ru_maxrss > cost.peak_kib) cost.peak_kib = usage.ru_maxrss;
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "run_timed: %s failed\n", argv[0]);
    return false;
  }
  return true;
}

std::vector<std::string> WithFiles(std::vector<std::string> command, const std::string& in,
                                   const std::string& out) {
  for (std::string& item : command) {
    if (item == "{in}") item = in;
    if (item == "{out}") item = out;
  }
  return command;
}

}  // namespace

int main(int argc, char** argv) {
  int first = 1;
  const char* list = nullptr;
  if (argc > 2 && std::strcmp(argv[1], "-l") == 0) {
    list = argv[2];
    first = 3;
  }
  if (first >= argc) {
    std::fprintf(stderr, "usage: run_timed [-l LIST] COMMAND ARG...\n");
    return 2;
  }
  const std::vector<std::string> command(argv + first, argv + argc);
  std::vector<std::vector<std::string>> runs;
  if (list) {
    std::ifstream pairs(list);
    std::string in, out;
    while (pairs >> in >> out) runs.push_back(WithFiles(command, in, out));
  } else {
    runs.push_back(command);
  }

  Cost cost;
  const auto start = std::chrono::steady_clock::now();
  for (const auto& run : runs) {
    if (!Run(run, cost)) return 1;
  }
  const std::chrono::duration<double> wall = std::chrono::steady_clock::now() - start;
  std::printf("%.6f %.6f %.6f %ld\n", wall.count(), cost.user, cost.system, cost.peak_kib);
  return 0;
}
