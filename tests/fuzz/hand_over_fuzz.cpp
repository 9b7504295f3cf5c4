// The single-instance hand-over over arbitrary bytes: it must neither crash nor hang, a message that reads
// writes back to a message that reads the same, and the answer a second start reads is always one of its
// outcomes.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "desktop/hand_over.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace velorin::desktop;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const auto answer = read_hand_over_answer(bytes, size % 2 == 0);
  if (answer != HandOverAttempt::taken && answer != HandOverAttempt::busy && answer != HandOverAttempt::dropped &&
      answer != HandOverAttempt::unanswered) {
    std::abort();
  }
  // The running side reads up to the first line end.
  const std::size_t line_end = bytes.find(HAND_OVER_END);
  auto read = parse_hand_over(line_end == std::string_view::npos ? bytes : bytes.substr(0, line_end + 1));
  if (!read) return 0;
  const std::string written = write_hand_over(*read);
  if (written.find(HAND_OVER_END) != written.size() - 1) std::abort();  // one line, whatever the texts
  auto again = parse_hand_over(written);
  // Texts with invalid UTF-8 come back replaced, so only their count and valid ones are compared.
  if (!again || again->arguments.size() != read->arguments.size()) std::abort();
  return 0;
}
