#include "platform/shared_memory.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/object_names.h"
#include "platform/posix/system_text.h"

namespace velorin::platform {

struct SharedMemoryOpener {
  static void set_view(SharedMemoryView& view, std::size_t size, int descriptor) {
    view.size_ = size;
    view.descriptor_ = descriptor;
  }
  static std::unique_ptr<SharedMemoryWriter> make_writer() {
    return std::unique_ptr<SharedMemoryWriter>(new SharedMemoryWriter());
  }
  static void fill_writer(SharedMemoryWriter& writer, std::string name, int descriptor) {
    writer.system_name_ = std::move(name);
    writer.descriptor_ = descriptor;
  }
};

SharedMemoryView::SharedMemoryView(SharedMemoryView&& other) noexcept
    : size_(other.size_), descriptor_(other.descriptor_) {
  other.size_ = 0;
  other.descriptor_ = -1;
}

SharedMemoryView& SharedMemoryView::operator=(SharedMemoryView&& other) noexcept {
  if (this != &other) {
    close();
    size_ = other.size_;
    descriptor_ = other.descriptor_;
    other.size_ = 0;
    other.descriptor_ = -1;
  }
  return *this;
}

SharedMemoryView::~SharedMemoryView() { close(); }

void SharedMemoryView::close() {
  if (descriptor_ >= 0) ::close(descriptor_);
  descriptor_ = -1;
  size_ = 0;
}

bool SharedMemoryView::is_open() const { return descriptor_ >= 0; }

// Read through the descriptor, never through a mapping: a read past the end of an object that was cut
// since comes up short, where touching a mapped page past it would raise SIGBUS.
std::size_t SharedMemoryView::read(std::size_t offset, std::span<std::byte> out) const {
  if (descriptor_ < 0 || offset >= size_) return 0;
  const std::size_t wanted = std::min(out.size(), size_ - offset);
  std::size_t done = 0;
  while (done < wanted) {
    const ssize_t got = ::pread(descriptor_, out.data() + done, wanted - done, static_cast<off_t>(offset + done));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    done += static_cast<std::size_t>(got);
  }
  return done;
}

namespace {

std::string user_text(uid_t uid) {
  std::string text = "uid " + std::to_string(uid);
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr && found->pw_name) {
    text = std::string(found->pw_name) + " (" + text + ")";
  }
  return text;
}

// Why a block may not be read as a simulator's: empty when it is this user's and nobody else can write it.
std::string refusal_of(const std::string& name, const struct stat& info) {
  if (info.st_uid != ::geteuid()) return name + " belongs to " + user_text(info.st_uid) + ", another user";
  if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(info.st_mode & 07777));
    return name + " can be written by other users (mode " + mode + ")";
  }
  return {};
}

}  // namespace

SharedMemoryOpenResult open_shared_memory(std::string_view windows_name) {
  SharedMemoryOpenResult result;
  const std::string name = posix_object_name(windows_name);
  int descriptor = ::shm_open(name.c_str(), O_RDONLY | O_CLOEXEC, 0);
  if (descriptor < 0) {
    result.status = SharedMemoryOpenStatus::not_found;
    result.system_text = system_text(errno);
    return result;
  }
  struct stat info {};
  if (::fstat(descriptor, &info) != 0) {
    result.status = SharedMemoryOpenStatus::not_mapped;
    result.system_text = system_text(errno);
    ::close(descriptor);
    return result;
  }
  // Checked on the object this descriptor reads, so a block swapped in under the name afterwards is not
  // read through it.
  if (std::string refusal = refusal_of(name, info); !refusal.empty()) {
    result.status = SharedMemoryOpenStatus::not_found;
    result.system_text = refusal;
    result.refusal = std::move(refusal);
    ::close(descriptor);
    return result;
  }
  if (info.st_size <= 0) {
    // A block of size zero exists but has nothing to read (as a mapping that cannot be viewed).
    result.status = SharedMemoryOpenStatus::not_mapped;
    result.system_text = "empty shared memory block";
    ::close(descriptor);
    return result;
  }
  result.status = SharedMemoryOpenStatus::opened;
  SharedMemoryOpener::set_view(result.view, static_cast<std::size_t>(info.st_size), descriptor);
  return result;
}

bool shared_memory_unchanged(std::string_view, const SharedMemoryView& view) {
  if (view.descriptor_ < 0) return false;
  // A removed block (and so one replaced under its name) has no link left; a resized one a new size.
  struct stat info {};
  return ::fstat(view.descriptor_, &info) == 0 && info.st_nlink > 0 && info.st_size > 0 &&
         static_cast<std::size_t>(info.st_size) == view.size_;
}

void SharedMemoryWriter::unmap() {
  if (data_ != nullptr) ::munmap(data_, size_);
  data_ = nullptr;
  size_ = 0;
}

SharedMemoryWriter::~SharedMemoryWriter() {
  unmap();
  if (descriptor_ >= 0) ::close(descriptor_);
  if (owns_name_ && !system_name_.empty()) ::shm_unlink(system_name_.c_str());
}

bool SharedMemoryWriter::resize(std::size_t size) {
  if (size == size_) return true;
  unmap();
  if (::ftruncate(descriptor_, static_cast<off_t>(size)) != 0) return false;
  if (size == 0) return true;
  void* data = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, descriptor_, 0);
  if (data == MAP_FAILED) return false;
  data_ = static_cast<std::byte*>(data);
  size_ = size;
  return true;
}

base::Result<std::unique_ptr<SharedMemoryWriter>> create_shared_memory(std::string_view windows_name, std::size_t size) {
  const std::string name = posix_object_name(windows_name);
  int descriptor = ::shm_open(name.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (descriptor < 0) {
    return base::fail(system_text(errno));
  }
  // A block taken over keeps the mode it was made with: readers take it only when no other user may write it.
  (void)::fchmod(descriptor, 0600);
  auto writer = SharedMemoryOpener::make_writer();
  SharedMemoryOpener::fill_writer(*writer, name, descriptor);
  if (!writer->resize(size)) {
    return base::fail(system_text(errno));
  }
  return writer;
}

void remove_shared_memory(std::string_view windows_name) {
  ::shm_unlink(posix_object_name(windows_name).c_str());
}

}  // namespace velorin::platform
