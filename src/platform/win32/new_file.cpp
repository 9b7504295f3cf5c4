/*
 * Opens files for writing through plain Windows handles, with no buffer of its own. Both open
 * functions pass their handle through one check that takes ownership and refuses whatever is not a
 * disk file. Emptying an existing file comes after that check, so nothing is cut before the handle
 * is known to be a regular file.
 */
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
      // WriteFile takes a 32-bit count, so large input goes out in pieces of at most 1 GiB: 2.5
      // GiB is written as 1, 1 and 0.5.
      const DWORD piece = bytes.size() > 0x40000000 ? 0x40000000 : static_cast<DWORD>(bytes.size());
      DWORD written = 0;
      if (!::WriteFile(handle_, bytes.data(), piece, &written, nullptr)) return base::fail(win32::last_error_text());
      // Advances by what was really written, so a short write is continued. After a failure the
      // earlier pieces stay in the file.
      bytes.remove_prefix(written);
    }
    return base::done();
  }

  base::Status flush_to_disk() override {
    if (!::FlushFileBuffers(handle_)) return base::fail(win32::last_error_text());
    return base::done();
  }

  HANDLE handle() const { return handle_; }

 private:
  HANDLE handle_;
};

// A handle is kept only for a file on disk: a pipe or a device opened by its name is refused.
base::Result<std::unique_ptr<NewFile>> keep_regular(HANDLE handle) {
  // Must come before the handle is wrapped, because the wrapper's destructor closes whatever it
  // holds.
  if (handle == INVALID_HANDLE_VALUE) return base::fail(win32::last_error_text());
  auto file = std::make_unique<WindowsNewFile>(handle);  // closes on every path below
  if (::GetFileType(handle) != FILE_TYPE_DISK) return base::fail("is not a regular file");
  return std::unique_ptr<NewFile>(std::move(file));
}

constexpr DWORD SHARED = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

}  // namespace

base::Result<std::unique_ptr<NewFile>> create_new_file(const std::filesystem::path& path) {
  return keep_regular(
      ::CreateFileW(path.c_str(), GENERIC_WRITE, SHARED, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
}

base::Result<std::unique_ptr<NewFile>> open_regular_file_for_writing(const std::filesystem::path& path,
                                                                     ExistingFile existing) {
  const bool append = existing == ExistingFile::append;
  // Appending access alone makes every write go to the end, as a file opened for appending does.
  auto file = keep_regular(::CreateFileW(path.c_str(), append ? FILE_APPEND_DATA : GENERIC_WRITE, SHARED, nullptr,
                                         OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  // An appending file keeps its contents and is done here.
  if (!file || append) return file;
  auto& windows = static_cast<WindowsNewFile&>(**file);
  // A newly opened handle stands at offset 0, so setting the end there empties the file.
  if (!::SetEndOfFile(windows.handle())) return base::fail(win32::last_error_text());
  return file;
}

// Recognises a full disk from the failure's text alone, by its error number. The closing bracket
// is part of the search, so 112 does not match inside a longer number such as 1120.
bool names_full_disk(std::string_view failure) {
  for (const DWORD error : {ERROR_DISK_FULL, ERROR_HANDLE_DISK_FULL}) {
    if (failure.find(" (os error " + std::to_string(error) + ")") != std::string_view::npos) return true;
  }
  return false;
}

}  // namespace velorin::platform
