/*
 * Converts text between UTF-8 and UTF-16 and puts system error codes into words. Each conversion
 * asks Windows for the length first and then fills a string of exactly that size. The thread's
 * last error is overwritten by later system calls, so last_error_text has to be called straight
 * after the one that failed.
 */
#include "platform/win32/windows_text.h"

#include <windows.h>

namespace velorin::platform::win32 {

std::wstring wide(std::string_view utf8) {
  // The converter treats a length of zero as an error, so empty text is answered here.
  if (utf8.empty()) return {};
  const int length = ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(length), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), length);
  return out;
}

std::string narrow(std::wstring_view utf16) {
  if (utf16.empty()) return {};
  // Without WC_ERR_INVALID_CHARS the conversion writes U+FFFD for what is not valid UTF-16.
  const int length = ::WideCharToMultiByte(CP_UTF8, 0, utf16.data(), static_cast<int>(utf16.size()), nullptr, 0,
                                           nullptr, nullptr);
  std::string out(static_cast<std::size_t>(length), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, utf16.data(), static_cast<int>(utf16.size()), out.data(), length, nullptr,
                        nullptr);
  return out;
}

std::string system_error_text(unsigned long code) {
  wchar_t* buffer = nullptr;
  // Windows allocates this buffer itself and stores its address in `buffer`, hence the cast and
  // the LocalFree. Inserts are ignored because no arguments are passed for placeholders such as
  // %1.
  const DWORD length = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code,
      0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::wstring text = length > 0 ? std::wstring(buffer, length) : std::wstring();
  if (buffer != nullptr) ::LocalFree(buffer);
  while (!text.empty() && (text.back() == L'\r' || text.back() == L'\n' || text.back() == L' ')) text.pop_back();
  std::string message = text.empty() ? std::string("Unknown error") : narrow(text);
  return message + " (os error " + std::to_string(code) + ")";
}

std::string last_error_text() { return system_error_text(::GetLastError()); }

}  // namespace velorin::platform::win32
