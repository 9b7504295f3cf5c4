#include "platform/regular_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/posix/system_text.h"

namespace velorin::platform {

base::Result<std::string> read_regular_file(const std::filesystem::path& path, std::size_t limit) {
  // Not blocking, so a pipe opens at once (and is then refused); a final link is not followed.
  const int descriptor = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (descriptor < 0) {
    if (errno == ELOOP) return base::fail("is not a regular file");
    return base::fail("cannot be read: " + system_text(errno));
  }
  struct Closer {
    int descriptor;
    ~Closer() { ::close(descriptor); }
  } closer{descriptor};
  struct stat info {};
  if (::fstat(descriptor, &info) != 0) return base::fail("cannot be read: " + system_text(errno));
  if (!S_ISREG(info.st_mode)) return base::fail("is not a regular file");
  if (static_cast<unsigned long long>(info.st_size) > limit) return base::fail("is too large");
  // One byte past the size seen, so a file that grew meanwhile is read on (and refused past the limit).
  std::string bytes(static_cast<std::size_t>(info.st_size) + 1, '\0');
  std::size_t filled = 0;
  for (;;) {
    const ssize_t got = ::read(descriptor, bytes.data() + filled, bytes.size() - filled);
    if (got < 0) {
      if (errno == EINTR) continue;
      return base::fail("cannot be read: " + system_text(errno));
    }
    if (got == 0) break;
    filled += static_cast<std::size_t>(got);
    if (filled > limit) return base::fail("is too large");
    if (filled == bytes.size()) bytes.resize(std::min(limit + 1, bytes.size() * 2));
  }
  bytes.resize(filled);
  return bytes;
}

}  // namespace velorin::platform
