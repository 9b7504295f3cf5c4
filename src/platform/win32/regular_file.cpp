/*
 * Reads a whole disk file into a string, refusing directories, links, devices and anything longer
 * than the caller's limit. The checks use the opened handle rather than the path, so they describe
 * the same file that is then read. The reported size only sets the first buffer, because other
 * processes may still write while the file is open.
 */
#include "platform/regular_file.h"

#include <windows.h>

#include <algorithm>

#include "platform/win32/windows_text.h"

namespace velorin::platform {

base::Result<std::string> read_regular_file(const std::filesystem::path& path, std::size_t limit) {
  // A link (reparse point) is opened as itself, so it is seen and refused rather than followed.
  HANDLE handle = ::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS,
                                nullptr);
  if (handle == INVALID_HANDLE_VALUE) return base::fail("cannot be read: " + win32::last_error_text());
  struct Closer {
    HANDLE handle;
    ~Closer() { ::CloseHandle(handle); }
  } closer{handle};
  BY_HANDLE_FILE_INFORMATION info{};
  if (::GetFileType(handle) != FILE_TYPE_DISK || !::GetFileInformationByHandle(handle, &info) ||
      (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0) {
    return base::fail("is not a regular file");
  }
  const unsigned long long size = (static_cast<unsigned long long>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  if (size > limit) return base::fail("is too large");
  // The spare byte lets the end show without growing the buffer: a 10-byte file gets 11 bytes, and
  // the second read returns 0.
  std::string bytes(static_cast<std::size_t>(size) + 1, '\0');
  std::size_t filled = 0;
  for (;;) {
    const std::size_t room = bytes.size() - filled;
    DWORD got = 0;
    if (!::ReadFile(handle, bytes.data() + filled, room > 0x40000000 ? 0x40000000 : static_cast<DWORD>(room), &got,
                    nullptr)) {
      return base::fail("cannot be read: " + win32::last_error_text());
    }
    if (got == 0) break;
    filled += got;
    if (filled > limit) return base::fail("is too large");
    // Reached when the file grew after its size was taken. With a limit of 100 and a first size of
    // 60, the buffer goes from 61 to 101, not 122.
    if (filled == bytes.size()) bytes.resize(std::min(limit + 1, bytes.size() * 2));
  }
  bytes.resize(filled);
  return bytes;
}

}  // namespace velorin::platform
