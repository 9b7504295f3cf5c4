#include "platform/new_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/posix/system_text.h"

namespace velorin::platform {
namespace {

constexpr const char* NOT_REGULAR = "is not a regular file";

class PosixNewFile final : public NewFile {
 public:
  explicit PosixNewFile(int descriptor) : descriptor_(descriptor) {}
  ~PosixNewFile() override { ::close(descriptor_); }

  base::Status write_all(std::string_view bytes) override {
    while (!bytes.empty()) {
      const ssize_t written = ::write(descriptor_, bytes.data(), bytes.size());
      if (written < 0) {
        if (errno == EINTR) continue;
        return base::fail(system_text(errno));
      }
      bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return base::done();
  }

  base::Status flush_to_disk() override {
    if (::fsync(descriptor_) != 0) return base::fail(system_text(errno));
    return base::done();
  }

 private:
  int descriptor_;
};

// Opens without waiting, then keeps the descriptor only for a regular file (emptied when asked: only now,
// as the name might have held something other than a file to empty), waiting again on writes.
base::Result<std::unique_ptr<NewFile>> open_regular(const std::filesystem::path& path, int flags, bool empty) {
  const int descriptor = ::open(path.c_str(), flags | O_WRONLY | O_NONBLOCK | O_CLOEXEC, 0644);
  if (descriptor < 0) {
    const int error = errno;
    // A pipe without a reader refuses a writer that does not wait ("No such device or address").
    struct stat info {};
    if (error != EEXIST && ::stat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode)) return base::fail(NOT_REGULAR);
    return base::fail(system_text(error));
  }
  auto file = std::make_unique<PosixNewFile>(descriptor);  // closes on every path below
  struct stat info {};
  if (::fstat(descriptor, &info) != 0) return base::fail(system_text(errno));
  if (!S_ISREG(info.st_mode)) return base::fail(NOT_REGULAR);
  if (empty && ::ftruncate(descriptor, 0) != 0) return base::fail(system_text(errno));
  const int status = ::fcntl(descriptor, F_GETFL);
  if (status < 0 || ::fcntl(descriptor, F_SETFL, status & ~O_NONBLOCK) != 0) return base::fail(system_text(errno));
  return std::unique_ptr<NewFile>(std::move(file));
}

}  // namespace

base::Result<std::unique_ptr<NewFile>> create_new_file(const std::filesystem::path& path) {
  return open_regular(path, O_CREAT | O_EXCL, false);
}

base::Result<std::unique_ptr<NewFile>> open_regular_file_for_writing(const std::filesystem::path& path,
                                                                     ExistingFile existing) {
  const bool append = existing == ExistingFile::append;
  return open_regular(path, O_CREAT | (append ? O_APPEND : 0), !append);
}

bool names_full_disk(std::string_view failure) {
  for (const int error : {ENOSPC, EDQUOT}) {
    if (failure.find(" (os error " + std::to_string(error) + ")") != std::string_view::npos) return true;
  }
  return false;
}

}  // namespace velorin::platform
