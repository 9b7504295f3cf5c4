// The HTTP client's reading of a response head over arbitrary lines (the input split at its line ends,
// as the HTTP library hands them over): it must neither crash nor overflow, and a status it reads is a
// three-digit code.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "net/http_head.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace velorin::net;
  std::string_view rest(reinterpret_cast<const char*>(data), size);
  HttpHeadLines head;
  while (!rest.empty()) {
    const std::size_t end = rest.find('\n');
    const std::string_view line = rest.substr(0, end == std::string_view::npos ? rest.size() : end + 1);
    rest.remove_prefix(line.size());
    const bool complete = read_http_head_line(head, line);
    if (head.status != 0 && (head.status < 100 || head.status > 999)) std::abort();
    if (complete && head.status < 200) std::abort();
  }
  return 0;
}
