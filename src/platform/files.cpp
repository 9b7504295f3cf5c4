#include "platform/files.h"

#include <cerrno>
#include <cstring>
#include <string>

namespace velorin::platform {
namespace {

std::string errno_text(int code) { return std::string(std::strerror(code)) + " (os error " + std::to_string(code) + ")"; }

}  // namespace

NewFile& NewFile::operator=(NewFile&& other) noexcept {
  if (this != &other) {
    close();
    file_ = other.file_;
    other.file_ = nullptr;
  }
  return *this;
}

base::Status NewFile::write(std::string_view bytes) {
  if (file_ == nullptr) return base::fail(errno_text(EBADF));
  if (bytes.empty()) return base::done();
  errno = 0;
  if (std::fwrite(bytes.data(), 1, bytes.size(), file_) != bytes.size()) return base::fail(errno_text(errno != 0 ? errno : EIO));
  return base::done();
}

void NewFile::close() {
  if (file_ != nullptr) std::fclose(file_);
  file_ = nullptr;
}

}  // namespace velorin::platform
