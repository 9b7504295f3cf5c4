#include "platform/object_names.h"

#include <mutex>
#include <optional>

#include "platform/environment.h"

namespace velorin::platform {
namespace {

std::mutex namespace_mutex;
std::optional<std::string> namespace_override;

}  // namespace

std::string object_namespace() {
  {
    std::lock_guard lock(namespace_mutex);
    if (namespace_override) return *namespace_override;
  }
  return environment_variable("VELORIN_OBJECT_NAMESPACE").value_or("");
}

void set_object_namespace(std::string name_space) {
  std::lock_guard lock(namespace_mutex);
  namespace_override = std::move(name_space);
}

std::string posix_object_name(std::string_view windows_name) {
  // "Local\" and "Global\" are session prefixes of Windows; the object itself is the rest.
  if (auto slash = windows_name.rfind('\\'); slash != std::string_view::npos) windows_name.remove_prefix(slash + 1);
  std::string name = "/";
  if (auto space = object_namespace(); !space.empty()) name += space + ".";
  for (char c : windows_name) name += (c == '/') ? '_' : c;
  return name;
}

std::string windows_object_name(std::string_view windows_name) {
  const auto space = object_namespace();
  if (space.empty()) return std::string(windows_name);
  const auto slash = windows_name.rfind('\\');
  const std::size_t cut = slash == std::string_view::npos ? 0 : slash + 1;
  std::string name(windows_name.substr(0, cut));
  name += space + ".";
  name += windows_name.substr(cut);
  return name;
}

}  // namespace velorin::platform
