#include "desktop/hand_over.h"

#include <nlohmann/json.hpp>

#include "base/text.h"

namespace velorin::desktop {

std::optional<HandOver> parse_hand_over(std::string_view bytes) {
  // Counted before parsing: a deep document would exhaust the stack while the parser builds it.
  if (bytes.size() > HAND_OVER_BYTE_LIMIT || !base::json_nesting_within(bytes, HAND_OVER_NESTING_LIMIT)) {
    return std::nullopt;
  }
  const auto json = nlohmann::json::parse(bytes, nullptr, /*allow_exceptions=*/false);
  if (!json.is_object()) return std::nullopt;
  const auto args = json.find("args");
  const auto cwd = json.find("cwd");
  if (args == json.end() || !args->is_array() || cwd == json.end() || !cwd->is_string()) return std::nullopt;
  HandOver hand_over;
  for (const auto& argument : *args) {
    if (!argument.is_string()) return std::nullopt;
    hand_over.arguments.push_back(argument.get<std::string>());
  }
  hand_over.working_folder = cwd->get<std::string>();
  return hand_over;
}

std::string write_hand_over(const HandOver& hand_over) {
  nlohmann::ordered_json message = {{"args", hand_over.arguments}, {"cwd", hand_over.working_folder}};
  return message.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace velorin::desktop
