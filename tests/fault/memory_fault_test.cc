// Running out of memory at every allocation of a whole run: this binary
// replaces the global operator new so that the Nth allocation made inside
// RunTool throws std::bad_alloc (once, or from there on), and N grows until a
// run gets through without meeting it. Every run that meets it must show one
// box, end with status 1, keep only whole lines already written, and give
// back every allocation and every handle.
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <iterator>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "frame/io_check.h"
#include "frame/tool_frame.h"
#include "tests/fault/fixtures.h"
#include "tests/support/fake_system.h"

namespace {

// Where the program is when an allocation is made.
enum class Place { kFrame, kOpeningInput, kOpeningOutput };

struct Heap {
  bool armed = false;        // count and fail only inside the run
  int paused = 0;            // the fake's own bookkeeping is not the program's
  std::size_t counted = 0;   // allocations counted since armed
  std::size_t fail_at = 0;   // 1-based; 0 for never
  bool persist = false;      // every counted allocation from fail_at on fails
  Place place = Place::kFrame;
  bool met = false;          // an allocation was refused
  Place met_place = Place::kFrame;
  long live = 0;             // allocations not yet freed, counted or not
};
Heap heap;

void* Allocate(std::size_t size, std::size_t alignment) {
  if (heap.armed && heap.paused == 0) {
    ++heap.counted;
    if (heap.fail_at != 0 &&
        (heap.counted == heap.fail_at || (heap.persist && heap.counted > heap.fail_at))) {
      if (!heap.met) heap.met_place = heap.place;
      heap.met = true;
      throw std::bad_alloc();
    }
  }
  if (size == 0) size = 1;
  void* p = alignment > alignof(std::max_align_t)
                ? std::aligned_alloc(alignment, (size + alignment - 1) / alignment * alignment)
                : std::malloc(size);
  if (p == nullptr) throw std::bad_alloc();
  ++heap.live;
  return p;
}

void Free(void* p) {
  if (p == nullptr) return;
  --heap.live;
  std::free(p);
}

}  // namespace

void* operator new(std::size_t size) { return Allocate(size, 0); }
void* operator new[](std::size_t size) { return Allocate(size, 0); }
void* operator new(std::size_t size, std::align_val_t a) {
  return Allocate(size, static_cast<std::size_t>(a));
}
void* operator new[](std::size_t size, std::align_val_t a) {
  return Allocate(size, static_cast<std::size_t>(a));
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return Allocate(size, 0);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return Allocate(size, 0);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}
void operator delete(void* p) noexcept { Free(p); }
void operator delete[](void* p) noexcept { Free(p); }
void operator delete(void* p, std::size_t) noexcept { Free(p); }
void operator delete[](void* p, std::size_t) noexcept { Free(p); }
void operator delete(void* p, std::align_val_t) noexcept { Free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { Free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { Free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { Free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { Free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { Free(p); }

namespace vesk {
namespace {

using testing::FakeSystem;
using namespace fault;

struct Paused {
  Paused() { ++heap.paused; }
  ~Paused() { --heap.paused; }
};

struct At {
  explicit At(Place place) : before(heap.place) { heap.place = place; }
  ~At() { heap.place = before; }
  Place before;
};

// The fake system with its bookkeeping kept out of the count. The command
// line and the opening of a file allocate in every real implementation (the
// argument strings, the table of open files), so those stay counted; the
// opening allocates before it touches anything, as the real one does.
class Uncounted final : public System {
 public:
  explicit Uncounted(FakeSystem& fake) : fake_(fake) {}

  bool output_opened = false;

  std::vector<std::string> CommandLine(int argc, char** argv) override {
    return fake_.CommandLine(argc, argv);
  }
  SearchHandle FindFirst(const std::string& name, EntryInfo* info) override {
    Paused p;
    return fake_.FindFirst(name, info);
  }
  void FindClose(SearchHandle search) override {
    Paused p;
    fake_.FindClose(search);
  }
  FileHandle CreateFile(const std::string& name, std::uint32_t access, std::uint32_t share,
                        std::uint32_t disposition, std::uint32_t attributes) override {
    At at((access & kGenericWrite) ? Place::kOpeningOutput : Place::kOpeningInput);
    void* volatile room = ::operator new(32);
    ::operator delete(room);
    Paused p;
    FileHandle file = fake_.CreateFile(name, access, share, disposition, attributes);
    if ((access & kGenericWrite) && file != kInvalidFile) output_opened = true;
    return file;
  }
  FileType GetFileType(FileHandle file) override {
    Paused p;
    return fake_.GetFileType(file);
  }
  bool ReadFile(FileHandle file, unsigned char* buffer, std::uint32_t count,
                std::uint32_t* done) override {
    Paused p;
    return fake_.ReadFile(file, buffer, count, done);
  }
  bool WriteFile(FileHandle file, const unsigned char* buffer, std::uint32_t count,
                 std::uint32_t* done) override {
    Paused p;
    return fake_.WriteFile(file, buffer, count, done);
  }
  bool CloseHandle(FileHandle file) override {
    Paused p;
    return fake_.CloseHandle(file);
  }
  std::uint32_t LastError() override { return fake_.LastError(); }
  int MultiByteToWideChar(unsigned code_page, const unsigned char* bytes, int count,
                          char16_t* units, int room) override {
    Paused p;
    return fake_.MultiByteToWideChar(code_page, bytes, count, units, room);
  }
  int WideCharToMultiByte(unsigned code_page, const char16_t* units, int count,
                          unsigned char* bytes, int room) override {
    Paused p;
    return fake_.WideCharToMultiByte(code_page, units, count, bytes, room);
  }
  void MessageBox(std::string_view text, std::string_view caption, unsigned style) override {
    Paused p;
    fake_.MessageBox(text, caption, style);
  }
  [[noreturn]] void ExitProcess(int status) override {
    fake_.ExitProcess(status);
    std::abort();
  }

 private:
  FakeSystem& fake_;
};

// A run as it went, with nothing in it that outlives the run's own heap use.
struct Result {
  bool met = false;
  Place met_place = Place::kFrame;
  bool output_opened_first = false;  // the output was open before memory ran out
  int status = -1;
  std::size_t box_count = 0;
  std::string box;
  bool output_exists = false;
  std::string output;
  std::size_t handles = 0;
  std::size_t searches = 0;
  long leaked = 0;  // allocations of the run not given back
};

// Sets up the fake for a scenario; may make one system call fail.
using Arrange = void (*)(FakeSystem&, std::size_t clean_calls);

Result RunWithHeap(const Case& c, Arrange arrange, std::size_t clean_calls, std::size_t fail_at,
                   bool persist) {
  Result r;
  r.box.reserve(512);
  r.output.reserve(4096);
  const long live_before = heap.live;
  {
    FakeSystem fake;
    fake.AddFile(kInputName, c.input);
    fake.AddFile(kOutputName, kStaleOutput);
    fake.SetArguments({kInputName, kOutputName});
    arrange(fake, clean_calls);
    Uncounted system(fake);
    std::unique_ptr<LineRules> rules = c.make_rules(system);
    SetPendingIo(0);

    heap = Heap{true, 0, 0, fail_at, persist, Place::kFrame, false, Place::kFrame, heap.live};
    r.status = RunTool(system, c.usage, *rules, 0, nullptr);
    heap.armed = false;

    r.met = heap.met;
    r.met_place = heap.met_place;
    r.output_opened_first = system.output_opened;
    r.box_count = fake.Boxes().size();
    if (!fake.Boxes().empty()) r.box.assign(fake.Boxes().front());
    r.output_exists = fake.Exists(kOutputName);
    if (r.output_exists) r.output.assign(fake.Content(kOutputName));
    r.handles = fake.OpenHandles();
    r.searches = fake.OpenSearches();
  }
  r.leaked = heap.live - live_before;
  return r;
}

struct Scenario {
  const char* name;
  Arrange arrange;
};

const Scenario kScenarios[] = {
    {"clean", [](FakeSystem&, std::size_t) {}},
    {"input_missing", [](FakeSystem& fake, std::size_t) { fake.FailCall(1, kErrorFileNotFound); }},
    {"output_shared", [](FakeSystem& fake, std::size_t) {
       fake.FailCall(4, kErrorSharingViolation);  // FindFirst, FindClose, input, output
     }},
    {"read_denied", [](FakeSystem& fake, std::size_t) {
       fake.FailNext("ReadFile", kErrorAccessDenied);
     }},
    {"output_close_fails", [](FakeSystem& fake, std::size_t clean_calls) {
       fake.FailCall(clean_calls, kErrorAccessDenied);  // the last call of the run
     }},
};

bool IsLinePrefix(const std::string& text, const std::string& whole) {
  return whole.compare(0, text.size(), text) == 0 &&
         (text.empty() || (text.size() >= 2 && text.compare(text.size() - 2, 2, "\r\n") == 0));
}

void MemoryLoop(bool persist) {
  std::size_t runs = 0;
  for (const Case& c : Cases()) {
    std::size_t clean_calls = 0;
    {
      FakeSystem fake;
      fake.AddFile(kInputName, c.input);
      fake.SetArguments({kInputName, kOutputName});
      std::unique_ptr<LineRules> rules = c.make_rules(fake);
      SetPendingIo(0);
      RunTool(fake, c.usage, *rules, 0, nullptr);
      clean_calls = fake.CountedCalls();
    }
    for (const Scenario& s : kScenarios) {
      SCOPED_TRACE(std::string(c.name) + ", " + s.name);
      // What the scenario gives when memory lasts.
      Result plain = RunWithHeap(c, s.arrange, clean_calls, 0, false);
      EXPECT_EQ(plain.leaked, 0);
      std::size_t n = 1;
      for (;; ++n) {
        ASSERT_LT(n, 100000u) << "the run never got through";
        Result r = RunWithHeap(c, s.arrange, clean_calls, n, persist);
        ++runs;
        SCOPED_TRACE("allocation " + std::to_string(n) + (persist ? " on" : ""));
        EXPECT_EQ(r.leaked, 0);
        EXPECT_EQ(r.handles, 0u);
        EXPECT_EQ(r.searches, 0u);
        if (!r.met) {
          // Got through: exactly what the scenario gives.
          EXPECT_EQ(r.status, plain.status);
          EXPECT_EQ(r.box_count, plain.box_count);
          EXPECT_EQ(r.box, plain.box);
          EXPECT_EQ(r.output, plain.output);
          break;
        }
        // An opening replaces whatever failed inside it by its own message,
        // unless making that message runs out of memory too.
        std::string box = "Out of memory";
        if (!persist && r.met_place == Place::kOpeningInput) box = kCannotReadText + kInputName;
        if (!persist && r.met_place == Place::kOpeningOutput) box = kCannotWriteText + kOutputName;
        EXPECT_EQ(r.status, kExitFailure);
        EXPECT_EQ(r.box_count, 1u);
        EXPECT_EQ(r.box, box);
        ASSERT_TRUE(r.output_exists);
        if (!r.output_opened_first) {
          EXPECT_EQ(r.output, kStaleOutput);
        } else {
          EXPECT_TRUE(IsLinePrefix(r.output, plain.output))
              << "only whole lines of the plain run, got " << r.output.size() << " bytes";
        }
      }
      std::cout << "[ memory   ] " << c.name << ", " << s.name << ": " << n - 1
                << " allocations refused" << (persist ? " from there on" : " one at a time")
                << "\n";
    }
  }
  std::cout << "[ memory   ] " << runs << " runs\n";
}

TEST(OutOfMemory, EachAllocationRefusedOnce) { MemoryLoop(false); }

// Where it can be had (as root, in a mount namespace of this test's own): a
// file on an overlay and a loop device over that, whose layers and backing
// file the opening walks and holds. Empty where not.
std::vector<std::string> LayeredFiles(const std::string& folder) {
  if (::geteuid() != 0 || ::unshare(CLONE_NEWNS) != 0 ||
      ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    return {};
  }
  for (const char* name : {"lower", "upper", "work", "merged"}) {
    if (::mkdir((folder + "/" + name).c_str(), 0700) != 0) return {};
  }
  const std::string options = "lowerdir=" + folder + "/lower,upperdir=" + folder +
                              "/upper,workdir=" + folder + "/work";
  const int made = ::open((folder + "/lower/disk.img").c_str(), O_WRONLY | O_CREAT, 0600);
  if (made < 0 || ::ftruncate(made, 4096) != 0 || ::close(made) != 0 ||
      ::mount("overlay", (folder + "/merged").c_str(), "overlay", 0, options.c_str()) != 0) {
    return {};
  }
  std::vector<std::string> files = {folder + "/merged/disk.img"};
  const std::string attach = "losetup --find --show --read-only " + files[0] + " 2>/dev/null";
  if (FILE* out = ::popen(attach.c_str(), "r")) {
    char loop[64] = {};
    if (std::fgets(loop, sizeof loop, out) && loop[0] == '/') {
      files.emplace_back(loop, std::strcspn(loop, "\n"));
    }
    ::pclose(out);
  }
  return files;
}

// The real opening keeps a table of open files and walks what stores a
// file's data; running out of memory in either must not leave a descriptor
// behind.
TEST(OutOfMemory, HostOpeningLeavesNoDescriptor) {
  char folder[] = "/tmp/vesk-memory-XXXXXX";
  ASSERT_NE(::mkdtemp(folder), nullptr);
  std::vector<std::string> paths = {std::string(folder) + "/plain.xml"};
  const int made = ::open(paths[0].c_str(), O_WRONLY | O_CREAT, 0600);
  ASSERT_GE(made, 0);
  ::close(made);
  for (std::string& layered : LayeredFiles(folder)) paths.push_back(std::move(layered));
  // Every descriptor counts: a walk holds several at once, and the one it
  // leaves behind need not be the lowest.
  auto open_count = [] {
    const auto entries = std::filesystem::directory_iterator("/proc/self/fd");
    return std::distance(std::filesystem::begin(entries), std::filesystem::end(entries));
  };
  System& host = HostSystem();
  for (const std::string& path : paths) {
    SCOPED_TRACE(path);
    std::size_t refused = 0;
    for (std::size_t n = 1; n < 1000; ++n) {
      const auto open_before = open_count();
      heap = Heap{true, 0, 0, n, true, Place::kFrame, false, Place::kFrame, heap.live};
      FileHandle file = kInvalidFile;
      bool threw = false;
      try {
        file = host.CreateFile(path, kGenericRead, kShareRead, kOpenExisting, kAttributeNormal);
      } catch (const std::bad_alloc&) {
        threw = true;
      }
      heap.armed = false;
      if (!threw) {
        EXPECT_NE(file, kInvalidFile);
        EXPECT_TRUE(host.CloseHandle(file));
        break;
      }
      ++refused;
      EXPECT_EQ(open_count(), open_before) << "a descriptor was left open at allocation " << n;
    }
    EXPECT_GT(refused, 0u) << "the opening allocated nothing; the case shows nothing";
  }
  if (paths.size() > 2) {
    EXPECT_EQ(std::system(("losetup --detach " + paths[2]).c_str()), 0);
  }
  if (paths.size() > 1) ::umount2((std::string(folder) + "/merged").c_str(), MNT_DETACH);
  std::filesystem::remove_all(folder);
}

TEST(OutOfMemory, EveryAllocationRefusedFromOneOn) { MemoryLoop(true); }

}  // namespace
}  // namespace vesk
