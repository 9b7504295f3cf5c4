#pragma once
// Named shared memory. Readers get a read-only view whose real size is known, and copy every record out
// with copy_from_view, which checks the range against that size whatever the block's own header claims.
// Writers (the simulator stand-ins) create or replace the named block.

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

enum class SharedMemoryOpenStatus {
  opened,
  not_found,   // no block of that name exists
  not_mapped,  // the block exists but no view could be mapped
};

// A read-only view of a named block; unmapped and closed when destroyed.
class SharedMemoryView {
 public:
  SharedMemoryView() = default;
  SharedMemoryView(SharedMemoryView&&) noexcept;
  SharedMemoryView& operator=(SharedMemoryView&&) noexcept;
  SharedMemoryView(const SharedMemoryView&) = delete;
  SharedMemoryView& operator=(const SharedMemoryView&) = delete;
  ~SharedMemoryView();

  // Empty unless the open succeeded.
  ByteView bytes() const { return {data_, size_}; }

 private:
  friend struct SharedMemoryOpener;
  friend bool shared_memory_unchanged(std::string_view windows_name, const SharedMemoryView& view);
  const std::byte* data_ = nullptr;
  std::size_t size_ = 0;
  // POSIX: the block's descriptor, kept so a kept view can tell a removed, replaced or resized block
  // from its own with one status call instead of opening the name again on every read.
  [[maybe_unused]] int descriptor_ = -1;
};

struct SharedMemoryOpenResult {
  SharedMemoryOpenStatus status = SharedMemoryOpenStatus::not_found;
  SharedMemoryView view;   // set when opened
  std::string system_text; // the system's words when not opened
};

// Opens the named block read-only and maps all of it. On Windows the view's size is the mapped region's,
// whole pages: the bytes past the block's end up to the page boundary read as zero.
SharedMemoryOpenResult open_shared_memory(std::string_view windows_name);

// Whether the name still refers to the very block the view maps, at the size it was mapped with. A
// view kept from read to read asks this first: a block that was removed, replaced or resized since is
// mapped afresh instead (reading past the end of a shrunk block would fault). On POSIX a block keeps its
// name until it is removed (replacing it under the name removes it first), so the view's own descriptor
// answers: still named and the same size. A Windows view cannot tell its section from a new one under
// the name without keeping the name alive, so there the answer is always "changed".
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
