/*
 * Creates a file that must not exist yet and pushes its buffered bytes to disk, with a stdio
 * stream over the descriptor and failures reported as system error text.
 */
#include "platform/files.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace velorin::platform {
namespace {

std::string errno_text(int code) { return std::string(std::strerror(code)) + " (os error " + std::to_string(code) + ")"; }

}  // namespace

base::Result<NewFile> create_new_file(const std::filesystem::path& path) {
  const int descriptor = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (descriptor < 0) return base::fail(errno_text(errno));
  std::FILE* file = ::fdopen(descriptor, "wb");
  if (file == nullptr) {
    // Kept before the close, which may overwrite errno.
    const int code = errno;
    ::close(descriptor);
    return base::fail(errno_text(code));
  }
  return NewFile(file);
}

base::Status NewFile::flush_to_disk() {
  if (file_ == nullptr) return base::fail(errno_text(EBADF));
  // fflush goes first: fsync cannot write bytes still in the stdio buffer.
  if (std::fflush(file_) != 0 || ::fsync(::fileno(file_)) != 0) return base::fail(errno_text(errno));
  return base::done();
}

}  // namespace velorin::platform
