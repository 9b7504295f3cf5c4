#pragma once
// Named shared memory. Readers never touch a block through a pointer into it: its writer may cut it at
// any moment, and on Linux reading a mapping past the new end of its object faults (SIGBUS). A reader
// copies what it needs into memory of its own through a BlockSource, which answers how many of the
// asked bytes lay inside the block: on Linux by reading through the object's descriptor, which comes
// up short instead of faulting; on Windows from a mapped view, whose section cannot shrink while it is
// mapped. Records inside a reader's own copy are taken out with copy_from_view, which checks the range
// whatever the block's own header claims. Writers (the simulator stand-ins) create or replace a block.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

#include "base/result.h"

namespace velorin::platform {

using ByteView = std::span<const std::byte>;

// Copies sizeof(T) bytes at `offset` into `out` when they lie wholly inside `view`.
template <class T>
bool copy_from_view(ByteView view, std::size_t offset, T& out) {
  static_assert(std::is_trivially_copyable_v<T>);
  if (offset > view.size() || view.size() - offset < sizeof(T)) return false;
  std::memcpy(&out, view.data() + offset, sizeof(T));
  return true;
}

// The `length` bytes at `offset`, or an empty view when they do not lie wholly inside `view`.
inline ByteView sub_view(ByteView view, std::size_t offset, std::size_t length) {
  if (offset > view.size() || view.size() - offset < length) return {};
  return view.subspan(offset, length);
}

// Where a reader copies block bytes from: a live block (SharedMemoryView) or bytes already in memory.
class BlockSource {
 public:
  virtual ~BlockSource() = default;
  // Copies up to out.size() bytes from `offset` into `out`; answers how many lay inside the block (fewer
  // when it ends sooner, or was cut under the copy).
  virtual std::size_t read(std::size_t offset, std::span<std::byte> out) const = 0;
};

// Bytes in memory as a source: tests, fuzzers and copies a reader already holds.
class BytesSource final : public BlockSource {
 public:
  explicit BytesSource(ByteView bytes) : bytes_(bytes) {}
  std::size_t read(std::size_t offset, std::span<std::byte> out) const override {
    if (offset >= bytes_.size()) return 0;
    const std::size_t count = std::min(out.size(), bytes_.size() - offset);
    if (count > 0) std::memcpy(out.data(), bytes_.data() + offset, count);
    return count;
  }

 private:
  ByteView bytes_;
};

// Whether all of `out` was copied from `offset`.
inline bool read_whole(const BlockSource& source, std::size_t offset, std::span<std::byte> out) {
  return source.read(offset, out) == out.size();
}

// Copies the record at `offset` into `out` when it lies wholly inside the source.
template <class T>
bool read_record(const BlockSource& source, std::size_t offset, T& out) {
  static_assert(std::is_trivially_copyable_v<T>);
  T copy{};
  if (!read_whole(source, offset, std::as_writable_bytes(std::span(&copy, 1)))) return false;
  out = copy;
  return true;
}

enum class SharedMemoryOpenStatus {
  opened,
  not_found,   // no block of that name exists
  not_mapped,  // the block exists but no view could be mapped
};

// A read-only view of a named block; closed when destroyed. Reading it never faults: a read of bytes
// the block no longer has comes up short. Reads may run on several threads at once.
class SharedMemoryView final : public BlockSource {
 public:
  SharedMemoryView() = default;
  SharedMemoryView(SharedMemoryView&&) noexcept;
  SharedMemoryView& operator=(SharedMemoryView&&) noexcept;
  SharedMemoryView(const SharedMemoryView&) = delete;
  SharedMemoryView& operator=(const SharedMemoryView&) = delete;
  ~SharedMemoryView() override;

  bool is_open() const;
  // The block's size when it was opened (on Windows whole pages of the mapped region; the bytes past
  // the block's end up to the page boundary read as zero). 0 unless the open succeeded.
  std::size_t size() const { return size_; }
  // Only inside the size it was opened with: a block that has grown since is opened again to be read
  // further.
  std::size_t read(std::size_t offset, std::span<std::byte> out) const override;

 private:
  friend struct SharedMemoryOpener;
  friend bool shared_memory_unchanged(std::string_view windows_name, const SharedMemoryView& view);
  void close();
  // Windows: the mapped view. POSIX: nothing is mapped; the object is read through its descriptor.
  [[maybe_unused]] const std::byte* data_ = nullptr;
  std::size_t size_ = 0;
  [[maybe_unused]] int descriptor_ = -1;
};

struct SharedMemoryOpenResult {
  SharedMemoryOpenStatus status = SharedMemoryOpenStatus::not_found;
  SharedMemoryView view;   // set when opened
  std::string system_text; // the system's words when not opened
  // Linux: why a block of the name was not taken although it exists (its owner, its mode); empty otherwise.
  std::string refusal;
};

// Opens the named block read-only. A block of size zero is not_mapped. On Linux the names are shared by
// every user of the machine (on Windows they are per session), so a block is taken only when it belongs
// to this process's effective user and no other user may write it; any other block is not_found, with
// `refusal` saying whose it is.
SharedMemoryOpenResult open_shared_memory(std::string_view windows_name);

// Whether a view kept from read to read may go on being read as the block its reader opened. On POSIX
// a block keeps its name until it is removed (replacing it under the name removes it first), so the
// view's own descriptor answers: still named and the size it was opened with (a resized block is
// opened afresh, so its reader reads it whole again). A Windows view keeps its section whole while it
// is mapped, and nothing names the section behind a view, so there the answer is "unchanged" while it
// is open: a simulator that re-creates its block under the name is noticed by its reader's own checks
// (the process gone, not connected, a heartbeat that stops).
bool shared_memory_unchanged(std::string_view windows_name, const SharedMemoryView& view);

// A named block this process created for writing. Destroying it removes the name (as the last handle
// of a Windows mapping would), unless release_name() was called. A Windows mapping keeps the size it was
// made with: resize() there makes a new mapping under the name, which readers still holding the old one
// do not see until they open the name again (and growing fails while they hold it).
class SharedMemoryWriter {
 public:
  SharedMemoryWriter(const SharedMemoryWriter&) = delete;
  SharedMemoryWriter& operator=(const SharedMemoryWriter&) = delete;
  ~SharedMemoryWriter();

  std::span<std::byte> bytes() { return {data_, size_}; }
  // Grows or shrinks the block; the old contents up to the smaller size stay. False on failure.
  bool resize(std::size_t size);
  void release_name() { owns_name_ = false; }

 private:
  friend struct SharedMemoryOpener;
  SharedMemoryWriter() = default;
  void unmap();
  std::string system_name_;
  int descriptor_ = -1;
  [[maybe_unused]] void* mapping_ = nullptr;  // Windows: the mapping's handle, which keeps its name alive
  std::byte* data_ = nullptr;
  std::size_t size_ = 0;
  bool owns_name_ = true;
};

// Creates (or takes over) the named block with `size` bytes, zero-filled when new. Fails with the
// system's words.
base::Result<std::unique_ptr<SharedMemoryWriter>> create_shared_memory(std::string_view windows_name, std::size_t size);

// Removes the name of a block, if it exists (views already open stay valid). On Windows a name lives
// exactly as long as a handle to its mapping, so there is nothing to remove.
void remove_shared_memory(std::string_view windows_name);

}  // namespace velorin::platform
