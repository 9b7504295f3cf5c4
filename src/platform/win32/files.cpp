/*
 * Creates a file that must not exist yet and wraps it in a C stream, then lets its owner force the
 * written data to disk. Ownership climbs from Windows handle to descriptor to stream, and a
 * failure closes just the topmost layer reached.
 */
#include "platform/files.h"

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include "platform/win32/windows_text.h"

namespace velorin::platform {

base::Result<NewFile> create_new_file(const std::filesystem::path& path) {
  HANDLE handle = ::CreateFileW(path.wstring().c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return base::fail(win32::last_error_text());
  const int descriptor = ::_open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_WRONLY | _O_BINARY);
  // Until the descriptor exists the handle must be closed directly; afterwards closing the
  // descriptor closes the handle too.
  if (descriptor < 0) {
    ::CloseHandle(handle);
    return base::fail(win32::system_error_text(ERROR_TOO_MANY_OPEN_FILES));
  }
  std::FILE* file = ::_fdopen(descriptor, "wb");
  if (file == nullptr) {
    ::_close(descriptor);
    return base::fail(win32::system_error_text(ERROR_TOO_MANY_OPEN_FILES));
  }
  return NewFile(file);
}

base::Status NewFile::flush_to_disk() {
  if (file_ == nullptr) return base::fail(win32::system_error_text(ERROR_INVALID_HANDLE));
  // The stream's own buffer must reach Windows first, or FlushFileBuffers would miss the bytes
  // still held in it.
  if (std::fflush(file_) != 0) return base::fail(win32::last_error_text());
  HANDLE handle = reinterpret_cast<HANDLE>(::_get_osfhandle(::_fileno(file_)));
  if (!::FlushFileBuffers(handle)) return base::fail(win32::last_error_text());
  return base::done();
}

}  // namespace velorin::platform
