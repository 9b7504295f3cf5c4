#include "track_assets/bundled_track_index.h"

#include <mutex>
#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

#include "net/hosts.h"

namespace velorin::track_assets {
namespace {

std::once_flag index_once;
nlohmann::json* index_object = nullptr;  // set once under index_once, never freed

// The data names the public asset server by its usual name; a build may point the asset host elsewhere
// (config/hosts.inc), and the loader only fetches from that host, so the index follows it.
void use_configured_host(std::string& url) {
  constexpr std::string_view scheme = "https://";
  if (url.compare(0, scheme.size(), scheme) != 0) return;
  const auto path = url.find('/', scheme.size());
  if (path == std::string::npos) return;
  url = std::string(scheme) + std::string(net::MEMBER_ASSETS_HOST) + url.substr(path);
}

void parse_index() {
  auto parsed = nlohmann::json::parse(bundled_track_index_text(), nullptr, /*allow_exceptions=*/false);
  if (!parsed.is_object()) throw std::logic_error("Bundled track URL index must be valid JSON");
  for (auto& [key, value] : parsed.items()) {
    if (value.is_string()) use_configured_host(value.get_ref<std::string&>());
  }
  index_object = new nlohmann::json(std::move(parsed));
}

}  // namespace

void init_bundled_track_index() { std::call_once(index_once, parse_index); }

std::optional<std::string_view> bundled_track_folder_url(std::int64_t track_id) {
  init_bundled_track_index();
  const auto member = index_object->find(std::to_string(track_id));
  if (member == index_object->end() || !member->is_string()) return std::nullopt;
  return std::string_view(member->get_ref<const std::string&>());
}

}  // namespace velorin::track_assets
