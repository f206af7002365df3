// Files read and written in large blocks, between the line file and a
// platform's raw system calls; the same on every platform.
//
// The line file hands the system 128 bytes a call. A kernel call for each
// would cap the tools at the speed of `dd` with a small block, and on Windows
// each also goes through the cache manager. So a handle opened for reading
// only reads ahead a block, and a handle opened for writing only, once
// GetFileType has called it a disk file or a pipe (the line file always
// asks), gathers what is written into a block that goes to the system when
// it is full and when the handle is closed. A character device or a console
// is written through, so that it sees each line as soon as it is written.
//
// A failure must leave what the 128-byte calls would have left. A system may
// refuse a large request whole where the caller's pieces would have gone
// until the one that meets the fault (Windows on a full disk): so a block
// read that fails is asked again for the caller's own bytes, and from then on
// the handle is read through; a block write that fails hands the bytes the
// system did not take over again in the pieces the caller made, and the
// first piece refused is the failure reported, by the call that drained.
// After a refusal the handle is written through.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>

#include "codec/copy_bytes.h"
#include "platform/system.h"

namespace vesk {

// Bytes a handle reads ahead or holds back: large enough to make the kernel
// calls rare, small enough to stay in the processor's cache (measured: 64 KiB
// beats both 16 KiB and 256 KiB).
inline constexpr std::size_t kBlockSize = 64 * 1024;

// The size of nearly every piece the line file hands in or asks for.
inline constexpr std::size_t kUsualPiece = 128;

template <typename Raw>
class BlockedSystem final : public System {
 public:
  explicit BlockedSystem(Raw& raw) : raw_(raw) {}
  BlockedSystem(const BlockedSystem&) = delete;
  BlockedSystem& operator=(const BlockedSystem&) = delete;

  std::vector<std::string> CommandLine(int argc, char** argv) override {
    return raw_.CommandLine(argc, argv);
  }
  SearchHandle FindFirst(const std::string& name, EntryInfo* info) override {
    own_error_ = 0;
    return raw_.FindFirst(name, info);
  }
  void FindClose(SearchHandle search) override {
    own_error_ = 0;
    raw_.FindClose(search);
  }

  FileHandle CreateFile(const std::string& name, std::uint32_t access, std::uint32_t share,
                        std::uint32_t disposition, std::uint32_t attributes) override {
    own_error_ = 0;
    const FileHandle file = raw_.CreateFile(name, access, share, disposition, attributes);
    if (file == kInvalidFile) return file;
    const Use use = access == kGenericRead    ? Use::kReadAhead
                    : access == kGenericWrite ? Use::kWriteUnknown
                                              : Use::kDirect;
    if (use == Use::kDirect) return file;
    // With every slot taken the handle goes through, slower but no failure.
    for (Slot& slot : slots_) {
      if (slot.file == kInvalidFile) {
        slot.file = file;
        slot.use = use;
        break;
      }
    }
    return file;
  }

  FileType GetFileType(FileHandle file) override {
    own_error_ = 0;
    const FileType type = raw_.GetFileType(file);
    Slot* slot = Find(file);
    if (slot && slot->use == Use::kWriteUnknown) {
      slot->use = type == FileType::kDisk || type == FileType::kPipe ? Use::kWriteBehind
                                                                      : Use::kDirect;
    }
    return type;
  }

  // Nearly every call of these two is a piece of a line file's, read from
  // the block read ahead or put into one with room: that is done here, and
  // the rest, which needs more registers, out of line.
  bool ReadFile(FileHandle file, unsigned char* buffer, std::uint32_t count,
                std::uint32_t* done) override {
    own_error_ = 0;
    Slot* slot = Find(file);
    if (slot && slot->use == Use::kReadAhead && slot->block && slot->begin < slot->end) {
      const std::size_t take = count < slot->end - slot->begin ? count : slot->end - slot->begin;
      CopyBytesMostly<kUsualPiece>(buffer, slot->block->bytes + slot->begin, take);
      slot->begin += take;
      *done = static_cast<std::uint32_t>(take);
      return true;
    }
    return ReadSlowly(slot, file, buffer, count, done);
  }

  bool WriteFile(FileHandle file, const unsigned char* buffer, std::uint32_t count,
                 std::uint32_t* done) override {
    own_error_ = 0;
    Slot* slot = Find(file);
    if (slot && slot->use == Use::kWriteBehind && slot->block && count < kBlockSize - slot->end &&
        slot->pieces < kMostPieces) {
      Block& block = *slot->block;
      CopyBytesMostly<kUsualPiece>(block.bytes + slot->end, buffer, count);
      slot->end += count;
      block.piece_ends[slot->pieces++] = static_cast<std::uint32_t>(slot->end);
      *done = count;
      return true;
    }
    return WriteSlowly(slot, file, buffer, count, done);
  }

  bool CloseHandle(FileHandle file) override {
    own_error_ = 0;
    std::uint32_t drain_error = 0;
    if (Slot* slot = Find(file)) {
      if (!Drain(*slot)) drain_error = raw_.LastError();
      *slot = Slot{};  // and with it the block
    }
    // The handle is released even when its last bytes were refused; that
    // refusal is the one to report.
    const bool closed = raw_.CloseHandle(file);
    if (drain_error != 0) {
      own_error_ = drain_error;
      return false;
    }
    return closed;
  }

  std::uint32_t LastError() override { return own_error_ != 0 ? own_error_ : raw_.LastError(); }

  int MultiByteToWideChar(unsigned code_page, const unsigned char* bytes, int count,
                          char16_t* units, int room) override {
    own_error_ = 0;
    return raw_.MultiByteToWideChar(code_page, bytes, count, units, room);
  }
  int WideCharToMultiByte(unsigned code_page, const char16_t* units, int count,
                          unsigned char* bytes, int room) override {
    own_error_ = 0;
    return raw_.WideCharToMultiByte(code_page, units, count, bytes, room);
  }
  void MessageBox(std::string_view text, std::string_view caption, unsigned style) override {
    raw_.MessageBox(text, caption, style);
  }
  [[noreturn]] void ExitProcess(int status) override {
    raw_.ExitProcess(status);
    std::abort();  // never reached: a fake's exit need not say it does not return
  }

 private:
  // kWriteUnknown: opened for writing only, its type not asked yet.
  enum class Use : unsigned char { kDirect, kReadAhead, kWriteUnknown, kWriteBehind };

  // Pieces a block remembers; a block of smaller pieces than the line
  // file's goes out when this many are in.
  static constexpr std::size_t kMostPieces = 1024;

  struct Block {
    unsigned char bytes[kBlockSize];
    // Where each piece handed in ends, for handing them over again.
    std::uint32_t piece_ends[kMostPieces];
  };

  struct Slot {
    FileHandle file = kInvalidFile;
    Use use = Use::kDirect;
    // Made at the first read or write. Reading ahead: bytes begin..end are
    // read and not yet handed out. Writing behind: bytes 0..end in `pieces`
    // pieces wait for the system.
    std::unique_ptr<Block> block;
    std::size_t begin = 0;
    std::size_t end = 0;
    std::size_t pieces = 0;
  };

  // The tools hold two files; a few more slots cost nothing.
  static constexpr std::size_t kSlots = 4;

  Slot* Find(FileHandle file) {
    for (Slot& slot : slots_) {
      if (slot.file == file) return &slot;
    }
    return nullptr;
  }

  // False when no block can be had; the handle then goes through, which is
  // slower but no failure.
  static bool Allocate(Slot& slot) {
    if (!slot.block) slot.block.reset(new (std::nothrow) Block);
    if (slot.block) return true;
    slot.use = Use::kDirect;
    return false;
  }

  // Hands the bytes held back to the system; they leave the block whatever
  // comes. False, with the system's code for LastError, when a piece is
  // refused; the handle is then written through.
  bool Drain(Slot& slot) {
    if (slot.use != Use::kWriteBehind || slot.end == 0) return true;
    const std::size_t count = slot.end;
    const std::size_t pieces = slot.pieces;
    slot.end = slot.pieces = 0;
    const unsigned char* bytes = slot.block->bytes;
    std::uint32_t taken = 0;
    if (raw_.WriteFile(slot.file, bytes, static_cast<std::uint32_t>(count), &taken)) return true;
    std::size_t at = taken;
    for (std::size_t i = 0; i < pieces; ++i) {
      const std::size_t piece_end = slot.block->piece_ends[i];
      if (piece_end <= at) continue;
      std::uint32_t put = 0;
      if (!raw_.WriteFile(slot.file, bytes + at, static_cast<std::uint32_t>(piece_end - at),
                          &put)) {
        slot.use = Use::kDirect;
        return false;
      }
      at = piece_end;
    }
    return true;  // the system took every piece after all
  }

  // The calls the fast paths above leave: the first of a handle, a block to
  // read or drain, a handle that goes through.
  [[gnu::noinline]] bool ReadSlowly(Slot* slot, FileHandle file, unsigned char* buffer,
                                    std::uint32_t count, std::uint32_t* done) {
    if (!slot || slot->use != Use::kReadAhead || !Allocate(*slot)) {
      return raw_.ReadFile(file, buffer, count, done);
    }
    *done = 0;
    if (count == 0) return true;
    if (slot->begin == slot->end) {
      slot->begin = slot->end = 0;
      std::uint32_t got = 0;
      if (!raw_.ReadFile(file, slot->block->bytes, kBlockSize, &got)) {
        slot->use = Use::kDirect;
        return raw_.ReadFile(file, buffer, count, done);
      }
      slot->end = got;
    }
    const std::size_t take = count < slot->end - slot->begin ? count : slot->end - slot->begin;
    CopyBytes(buffer, slot->block->bytes + slot->begin, take);
    slot->begin += take;
    *done = static_cast<std::uint32_t>(take);
    return true;
  }

  [[gnu::noinline]] bool WriteSlowly(Slot* slot, FileHandle file, const unsigned char* buffer,
                                     std::uint32_t count, std::uint32_t* done) {
    if (!slot || slot->use != Use::kWriteBehind || count > kBlockSize || !Allocate(*slot)) {
      return raw_.WriteFile(file, buffer, count, done);
    }
    *done = 0;
    // A piece never straddles two blocks, so that each can be handed over
    // again whole.
    if ((count > kBlockSize - slot->end || slot->pieces == kMostPieces) && !Drain(*slot)) {
      return false;
    }
    Block& block = *slot->block;
    CopyBytes(block.bytes + slot->end, buffer, count);
    slot->end += count;
    block.piece_ends[slot->pieces++] = static_cast<std::uint32_t>(slot->end);
    if (slot->end == kBlockSize && !Drain(*slot)) return false;
    *done = count;
    return true;
  }

  Raw& raw_;
  Slot slots_[kSlots];
  // A code this layer reports for a call whose last raw call succeeded (a
  // close after its last bytes were refused); 0 when the raw call's stands.
  std::uint32_t own_error_ = 0;
};

}  // namespace vesk
