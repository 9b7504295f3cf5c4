/*
 * Feeds header lines one by one to read_http_head_line and compares the status, length and chunked
 * flag left in HttpHeadLines with each row of a table. One head object is kept through all lines
 * of a row, so an interim 1xx head and the final head after it pass through the same state.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "net/http_head.h"

namespace velorin::net {
namespace {

struct Read {
  bool complete = false;
  HttpHeadLines head;
};

Read read_lines(const std::vector<std::string>& lines) {
  Read read;
  // The call stands to the left of ||, so lines after a completed head are still fed in; swapped,
  // they would be skipped.
  for (const auto& line : lines) read.complete = read_http_head_line(read.head, line) || read.complete;
  return read;
}

TEST(HttpHead, StatusLengthAndCodingOfTheFinalHead) {
  // 18446744073709551616 is 2^64, one more than std::uint64_t holds, and must give no length
  // instead of wrapping to 0. In the last row the length is read, but without a status line the
  // blank line completes nothing.
  const struct {
    const char* name;
    std::vector<std::string> lines;
    bool complete;
    long status;
    std::optional<std::uint64_t> length;
    bool chunked;
  } cases[] = {
      {"plain", {"HTTP/1.1 200 OK\r\n", "Content-Length: 12\r\n", "\r\n"}, true, 200, 12, false},
      {"name in any case, spaces around", {"HTTP/2 404 \r\n", "content-LENGTH:  7 \r\n", "\n"}, true, 404, 7, false},
      {"an interim head is forgotten",
       {"HTTP/1.1 100 Continue\r\n", "Content-Length: 5\r\n", "\r\n", "HTTP/1.1 204 No Content\r\n", "\r\n"}, true, 204,
       std::nullopt, false},
      {"only an interim head", {"HTTP/1.1 103 Early Hints\r\n", "\r\n"}, false, 103, std::nullopt, false},
      {"chunked", {"HTTP/1.1 200 OK\r\n", "Transfer-Encoding: gzip, chunked\r\n", "\r\n"}, true, 200, std::nullopt, true},
      {"a length of 20 digits is no length",
       {"HTTP/1.1 200 OK\r\n", "Content-Length: 18446744073709551616\r\n", "\r\n"}, true, 200, std::nullopt, false},
      {"a length with a sign is no length", {"HTTP/1.1 200 OK\r\n", "Content-Length: -1\r\n", "\r\n"}, true, 200,
       std::nullopt, false},
      {"a long status code is none", {"HTTP/1.1 99999999999999999999 OK\r\n", "\r\n"}, false, 0, std::nullopt, false},
      {"a short status code is none", {"HTTP/1.1 20 OK\r\n", "\r\n"}, false, 0, std::nullopt, false},
      {"a code with a leading zero is none", {"HTTP/1.1 099 OK\r\n", "\r\n"}, false, 0, std::nullopt, false},
      {"no status line", {"Content-Length: 3\r\n", "\r\n"}, false, 0, 3, false},
  };
  for (const auto& c : cases) {
    const Read read = read_lines(c.lines);
    EXPECT_EQ(read.complete, c.complete) << c.name;
    EXPECT_EQ(read.head.status, c.status) << c.name;
    EXPECT_EQ(read.head.content_length, c.length) << c.name;
    EXPECT_EQ(read.head.chunked, c.chunked) << c.name;
  }
}

}  // namespace
}  // namespace velorin::net
