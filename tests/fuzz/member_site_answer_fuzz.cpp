// libFuzzer over the member-site answers: the input is a script message handed to the three windows'
// message handlers while a read of every kind waits (once as it stands, once as the payload and once as
// the error of a well-formed answer of each kind), plus the public calendar body read as a 200 answer.

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>

#include "lib/member_site/member_site_windows.h"
#include "lib/member_site/public_schedule.h"
#include "net/hosts.h"

namespace {

using namespace velorin;

struct Reads {
  Reads() {
    page_results().open_read("tracks-1", "tracks-1", std::string(net::MEMBER_SITE_HOST));
    page_results().open_read("raceguide", "n", std::string(net::MEMBER_SITE_HOST));
    page_results().open_read("weekplanner", "n", std::string(net::MAKER_HOST));
  }
};

std::string wrapped(const char* answer, const char* request, const char* field, const std::string& text) {
  desktop::Json message = {{"answer", answer}, {"request", request}};
  message[field] = text;
  return message.dump(-1, ' ', false, desktop::Json::error_handler_t::replace);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Reads reads;
  const std::string input(reinterpret_cast<const char*>(data), size);
  const std::string member = "https://" + std::string(net::MEMBER_SITE_HOST) + "/web/racing/profile";
  const std::string maker = "https://" + std::string(net::MAKER_HOST) + "/";
  for (const char* field : {"payload", "error"}) {
    receive_ownership_answer("iracing-ownership", member, wrapped("ownership", "tracks-1", field, input));
    receive_race_guide_answer("iracing-raceguide", member, wrapped("raceguide", "n", field, input));
    receive_week_planner_answer("raceguide-public", maker, wrapped("weekplanner", "n", field, input));
  }
  receive_ownership_answer("iracing-ownership", member, input);
  receive_race_guide_answer("iracing-raceguide", member, input);
  receive_week_planner_answer("raceguide-public", maker, input);
  for (const auto& [key, nonce] : {std::pair{"tracks-1", "tracks-1"}, std::pair{"raceguide", "n"}, std::pair{"weekplanner", "n"}}) {
    (void)page_results().take_result(key, nonce);
    (void)page_results().take_error(key, nonce);
  }

  net::HttpResponse response;
  response.status = 200;
  response.body = input;
  (void)read_public_schedule(response);
  return 0;
}
