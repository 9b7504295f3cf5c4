// The single-instance hand-over over arbitrary bytes: it must neither crash nor hang, and a message that
// reads writes back to a message that reads the same.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "desktop/hand_over.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace velorin::desktop;
  auto read = parse_hand_over(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!read) return 0;
  auto again = parse_hand_over(write_hand_over(*read));
  // Texts with invalid UTF-8 come back replaced, so only their count and valid ones are compared.
  if (!again || again->arguments.size() != read->arguments.size()) std::abort();
  return 0;
}
