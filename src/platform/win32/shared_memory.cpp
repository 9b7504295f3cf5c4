#include "platform/shared_memory.h"

#include <windows.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/object_names.h"
#include "platform/win32/windows_text.h"

namespace velorin::platform {

struct SharedMemoryOpener {
  static void set_view(SharedMemoryView& view, const std::byte* data, std::size_t size) {
    view.data_ = data;
    view.size_ = size;
  }
  static std::unique_ptr<SharedMemoryWriter> make_writer(std::string name) {
    auto writer = std::unique_ptr<SharedMemoryWriter>(new SharedMemoryWriter());
    writer->system_name_ = std::move(name);
    return writer;
  }
};

SharedMemoryView::SharedMemoryView(SharedMemoryView&& other) noexcept : data_(other.data_), size_(other.size_) {
  other.data_ = nullptr;
  other.size_ = 0;
}

SharedMemoryView& SharedMemoryView::operator=(SharedMemoryView&& other) noexcept {
  if (this != &other) {
    close();
    data_ = other.data_;
    size_ = other.size_;
    other.data_ = nullptr;
    other.size_ = 0;
  }
  return *this;
}

SharedMemoryView::~SharedMemoryView() { close(); }

void SharedMemoryView::close() {
  if (data_ != nullptr) ::UnmapViewOfFile(data_);
  data_ = nullptr;
  size_ = 0;
}

bool SharedMemoryView::is_open() const { return data_ != nullptr; }

// A section keeps the size it was made with, and a mapped view keeps it alive: every byte of the view
// stays readable until it is unmapped, whatever its writer does.
std::size_t SharedMemoryView::read(std::size_t offset, std::span<std::byte> out) const {
  if (data_ == nullptr || offset >= size_) return 0;
  const std::size_t count = std::min(out.size(), size_ - offset);
  std::memcpy(out.data(), data_ + offset, count);
  return count;
}

// A view keeps its section alive but not the section's name: once the writer closes its handle the name
// is free, and a writer that creates the block again gets a new section. Keeping a handle would keep the
// name too, so a simulator starting again would be handed the old block; so the view holds none, and
// its readers let go on their own triggers (the process gone, not connected, a heartbeat that stops).
bool shared_memory_unchanged(std::string_view, const SharedMemoryView& view) { return view.data_ != nullptr; }

SharedMemoryOpenResult open_shared_memory(std::string_view windows_name) {
  SharedMemoryOpenResult result;
  HANDLE mapping = ::OpenFileMappingW(FILE_MAP_READ, FALSE, win32::wide(windows_object_name(windows_name)).c_str());
  if (mapping == nullptr) {
    result.status = SharedMemoryOpenStatus::not_found;
    result.system_text = win32::last_error_text();
    return result;
  }
  const void* data = ::MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0);
  const DWORD map_error = ::GetLastError();
  ::CloseHandle(mapping);  // the view keeps the mapping alive on its own
  if (data == nullptr) {
    result.status = SharedMemoryOpenStatus::not_mapped;
    result.system_text = win32::system_error_text(map_error);
    return result;
  }
  // The mapping's own size is not told by the view; the mapped region's is.
  MEMORY_BASIC_INFORMATION region{};
  if (::VirtualQuery(data, &region, sizeof(region)) == 0 || region.RegionSize == 0) {
    result.status = SharedMemoryOpenStatus::not_mapped;
    result.system_text = win32::last_error_text();
    ::UnmapViewOfFile(data);
    return result;
  }
  result.status = SharedMemoryOpenStatus::opened;
  SharedMemoryOpener::set_view(result.view, static_cast<const std::byte*>(data), region.RegionSize);
  return result;
}

void SharedMemoryWriter::unmap() {
  if (data_ != nullptr) ::UnmapViewOfFile(data_);
  data_ = nullptr;
  size_ = 0;
  if (mapping_ != nullptr) ::CloseHandle(static_cast<HANDLE>(mapping_));
  mapping_ = nullptr;
}

SharedMemoryWriter::~SharedMemoryWriter() {
  // Keeping the name means keeping a handle: it stays open until the process ends.
  if (!owns_name_) return;
  unmap();
}

bool SharedMemoryWriter::resize(std::size_t size) {
  if (size == size_ && mapping_ != nullptr) return true;
  // While our handle is open the name stays the old mapping, so the contents wait aside.
  std::vector<std::byte> kept(data_, data_ + std::min(size_, size));
  unmap();
  if (size == 0) return true;  // no mapping can be empty; the name is gone until the next resize
  const auto wide_size = static_cast<unsigned long long>(size);
  HANDLE mapping = ::CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE,
                                        static_cast<DWORD>(wide_size >> 32), static_cast<DWORD>(wide_size),
                                        win32::wide(system_name_).c_str());
  if (mapping == nullptr) return false;
  // A mapping that other processes still hold keeps its old size: viewing more than it has fails.
  void* data = ::MapViewOfFile(mapping, FILE_MAP_READ | FILE_MAP_WRITE, 0, 0, size);
  if (data == nullptr) {
    const DWORD error = ::GetLastError();
    ::CloseHandle(mapping);
    ::SetLastError(error);
    return false;
  }
  mapping_ = mapping;
  data_ = static_cast<std::byte*>(data);
  size_ = size;
  if (!kept.empty()) std::memcpy(data_, kept.data(), kept.size());
  return true;
}

base::Result<std::unique_ptr<SharedMemoryWriter>> create_shared_memory(std::string_view windows_name, std::size_t size) {
  auto writer = SharedMemoryOpener::make_writer(windows_object_name(windows_name));
  if (!writer->resize(size)) {
    return base::fail(win32::last_error_text());
  }
  return writer;
}

void remove_shared_memory(std::string_view) {}

}  // namespace velorin::platform
