#pragma once
// The permission grant of the pages and the check of one page call against it. Framework commands
// ("desktop:<module>|<command>") pass only where the grant names them for the calling window and a local
// page; own commands from local pages go to the dispatcher unchecked; remote pages get nothing but the
// internal channel fetch. The grant is immutable after start, so the check takes no lock.

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace velorin::desktop {

inline constexpr std::string_view FRAMEWORK_COMMAND_PREFIX = "desktop:";
// The framework's internal command through which a page fetches what a channel carries: always admitted.
inline constexpr std::string_view CHANNEL_FETCH_COMMAND = "desktop:channel|fetch";

enum class PageOrigin { local, remote };

struct GrantEntry {
  PageOrigin execution_context = PageOrigin::local;
  std::vector<std::string> window_patterns;  // glob patterns over window labels ("*" and "?")
  std::vector<std::string> webview_patterns;
};

struct Grant {
  std::map<std::string, std::vector<GrantEntry>, std::less<>> allowed_commands;  // names in byte order
  std::map<std::string, std::vector<GrantEntry>, std::less<>> denied_commands;   // empty
};

// MAIN_CAPABILITY resolved from config/grant.inc.
const Grant& main_capability();

enum class CommandRoute {
  framework,  // admitted; a framework module or plugin serves it
  own,        // the dispatcher's
  refused,
};

struct Admission {
  CommandRoute route = CommandRoute::refused;
  std::string refusal;  // the rejection text when refused
};

Admission admit_command(const Grant& grant, std::string_view command, std::string_view window_label,
                        PageOrigin origin, std::string_view webview_label = {});

bool is_framework_command(std::string_view command);
bool glob_matches(std::string_view pattern, std::string_view text);

std::string not_allowed_text(std::string_view command);  // "Command {} not allowed by ACL"
std::string not_found_text(std::string_view command);    // "Command {} not found"

}  // namespace velorin::desktop
