// The page bridge's message reader over arbitrary bytes (what a document holding a window's transport can
// send): it must neither crash nor hang, every message with an id is answered (a message or a refusal),
// and the head read alone agrees with the full read on the id.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "desktop/command_router.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace velorin::desktop;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const BridgeHead head = read_bridge_head(text);
  const BridgeParse parse = parse_bridge_message(text);
  if (parse.id && !parse.message && parse.refusal.empty()) std::abort();
  if (head.id && parse.id != head.id) std::abort();
  if (parse.message && parse.message->id != *parse.id) std::abort();
  return 0;
}
