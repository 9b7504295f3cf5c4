#include "platform/new_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/posix/system_text.h"

namespace velorin::platform {
namespace {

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

}  // namespace

base::Result<std::unique_ptr<NewFile>> create_new_file(const std::filesystem::path& path) {
  const int descriptor = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (descriptor < 0) return base::fail(system_text(errno));
  return std::unique_ptr<NewFile>(std::make_unique<PosixNewFile>(descriptor));
}

bool names_full_disk(std::string_view failure) {
  for (const int error : {ENOSPC, EDQUOT}) {
    if (failure.find(" (os error " + std::to_string(error) + ")") != std::string_view::npos) return true;
  }
  return false;
}

}  // namespace velorin::platform
