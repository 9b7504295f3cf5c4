#pragma once
// Reading a response head line by line, as the HTTP library hands the lines over (each with its line
// end): the status of the last status line, and the body's declared length and coding. Interim (1xx)
// heads are read and forgotten; the head is complete at the blank line after a final status.
//
// Pure; one reader per transfer.

#include <cstdint>
#include <optional>
#include <string_view>

namespace velorin::net {

struct HttpHeadLines {
  long status = 0;  // 0 until a status line with a code from 100 to 999 arrived
  std::optional<std::uint64_t> content_length;
  bool chunked = false;
};

// Takes one line of the head; answers true when it is the blank line that ends a final (200 or more) head.
bool read_http_head_line(HttpHeadLines& head, std::string_view line);

}  // namespace velorin::net
