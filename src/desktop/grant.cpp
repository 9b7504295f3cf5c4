#include "desktop/grant.h"

namespace velorin::desktop {
namespace {

Grant build_main_capability() {
  GrantEntry entry;
  entry.execution_context = PageOrigin::local;
#define GRANT_WINDOW(label) entry.window_patterns.emplace_back(label);
#define GRANT_COMMAND(name)
#include "../../config/grant.inc"
#undef GRANT_WINDOW
#undef GRANT_COMMAND
  Grant grant;
#define GRANT_WINDOW(label)
#define GRANT_COMMAND(name) grant.allowed_commands[name] = {entry};
#include "../../config/grant.inc"
#undef GRANT_WINDOW
#undef GRANT_COMMAND
  return grant;
}

bool entry_admits(const GrantEntry& entry, std::string_view window_label, std::string_view webview_label,
                  PageOrigin origin) {
  if (entry.execution_context != origin) return false;
  for (const auto& pattern : entry.window_patterns) {
    if (glob_matches(pattern, window_label)) return true;
  }
  if (!webview_label.empty()) {
    for (const auto& pattern : entry.webview_patterns) {
      if (glob_matches(pattern, webview_label)) return true;
    }
  }
  return false;
}

bool listed_for(const std::map<std::string, std::vector<GrantEntry>, std::less<>>& table, std::string_view command,
                std::string_view window_label, std::string_view webview_label, PageOrigin origin) {
  auto found = table.find(command);
  if (found == table.end()) return false;
  for (const auto& entry : found->second) {
    if (entry_admits(entry, window_label, webview_label, origin)) return true;
  }
  return false;
}

}  // namespace

const Grant& main_capability() {
  static const Grant grant = build_main_capability();
  return grant;
}

bool is_framework_command(std::string_view command) { return command.starts_with(FRAMEWORK_COMMAND_PREFIX); }

bool glob_matches(std::string_view pattern, std::string_view text) {
  // Iterative match with one remembered star: linear in practice for labels.
  std::size_t p = 0, t = 0, star = std::string_view::npos, resume = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = t;
    } else if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == text[t])) {
      ++p;
      ++t;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      t = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

Admission admit_command(const Grant& grant, std::string_view command, std::string_view window_label,
                        PageOrigin origin, std::string_view webview_label) {
  if (command == CHANNEL_FETCH_COMMAND) return {CommandRoute::framework, {}};
  if (!is_framework_command(command) && origin == PageOrigin::local) return {CommandRoute::own, {}};
  bool denied = listed_for(grant.denied_commands, command, window_label, webview_label, origin);
  bool allowed = listed_for(grant.allowed_commands, command, window_label, webview_label, origin);
  if (allowed && !denied) {
    return {is_framework_command(command) ? CommandRoute::framework : CommandRoute::own, {}};
  }
  return {CommandRoute::refused, not_allowed_text(command)};
}

std::string not_allowed_text(std::string_view command) {
  return "Command " + std::string(command) + " not allowed by ACL";
}

std::string not_found_text(std::string_view command) { return "Command " + std::string(command) + " not found"; }

}  // namespace velorin::desktop
