// libFuzzer over the track-layout window's answer: the input is a script message handed to the window's
// message handler (as it stands, and as the payload and the error of a well-formed answer with the
// lookup's nonce), from a member-site page; whatever it makes of them lands in the lookup's slot.

#include <cstddef>
#include <cstdint>
#include <string>

#include "lib/track_assets/track_metadata_window.h"
#include "net/hosts.h"

namespace {

using namespace velorin;

constexpr const char* NONCE = "0123456789abcdef0123456789abcdef";

std::string wrapped(const char* field, const std::string& text) {
  Json message = {{"answer", std::string(TRACK_METADATA_ANSWER)}, {"request", NONCE}};
  message[field] = text;
  return message.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static TrackMetadataSlot slot;
  const std::string input(reinterpret_cast<const char*>(data), size);
  const std::string page = "https://" + std::string(net::MEMBER_SITE_HOST) + "/web/racing/profile";
  for (const std::string& message : {input, wrapped("payload", input), wrapped("error", input)}) {
    receive_track_layout_answer(slot, NONCE, page, message);
    (void)slot.try_with([](std::optional<base::Result<Json>>& held) { held.reset(); });
  }
  return 0;
}
