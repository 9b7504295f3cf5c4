#include "platform/new_file.h"

#include <windows.h>

#include <string>

#include "platform/win32/windows_text.h"

namespace velorin::platform {
namespace {

class WindowsNewFile final : public NewFile {
 public:
  explicit WindowsNewFile(HANDLE handle) : handle_(handle) {}
  ~WindowsNewFile() override { ::CloseHandle(handle_); }

  base::Status write_all(std::string_view bytes) override {
    while (!bytes.empty()) {
      const DWORD piece = bytes.size() > 0x40000000 ? 0x40000000 : static_cast<DWORD>(bytes.size());
      DWORD written = 0;
      if (!::WriteFile(handle_, bytes.data(), piece, &written, nullptr)) return base::fail(win32::last_error_text());
      bytes.remove_prefix(written);
    }
    return base::done();
  }

  base::Status flush_to_disk() override {
    if (!::FlushFileBuffers(handle_)) return base::fail(win32::last_error_text());
    return base::done();
  }

 private:
  HANDLE handle_;
};

}  // namespace

base::Result<std::unique_ptr<NewFile>> create_new_file(const std::filesystem::path& path) {
  HANDLE handle = ::CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return base::fail(win32::last_error_text());
  return std::unique_ptr<NewFile>(std::make_unique<WindowsNewFile>(handle));
}

bool names_full_disk(std::string_view failure) {
  for (const DWORD error : {ERROR_DISK_FULL, ERROR_HANDLE_DISK_FULL}) {
    if (failure.find(" (os error " + std::to_string(error) + ")") != std::string_view::npos) return true;
  }
  return false;
}

}  // namespace velorin::platform
