#pragma once
// UTF-8 (our text) to and from UTF-16 (the system's), and the system's words for an error code. Only the
// Windows platform files include this.

#include <string>
#include <string_view>

namespace velorin::platform::win32 {

std::wstring wide(std::string_view utf8);

// Unpaired surrogates become U+FFFD.
std::string narrow(std::wstring_view utf16);

// "The system cannot find the file specified. (os error 2)"
std::string system_error_text(unsigned long code);
std::string last_error_text();

}  // namespace velorin::platform::win32
