// The Windows side of start at sign-in as pure functions: what reg.exe is given, and how it reaches the tool.
#include "platform/autostart.h"

namespace velorin::platform {

std::string autostart_value_data(std::string_view executable_path) {
  std::string data = "\"";
  data += executable_path;
  data += "\" ";
  data += AUTOSTART_FLAG;
  return data;
}

std::vector<std::string> reg_query_arguments() {
  return {"query", std::string(WINDOWS_RUN_KEY), "/v", std::string(AUTOSTART_VALUE_NAME)};
}

std::vector<std::string> reg_add_arguments(std::string_view executable_path) {
  return {"add", std::string(WINDOWS_RUN_KEY), "/v", std::string(AUTOSTART_VALUE_NAME), "/t", "REG_SZ",
          "/d",  autostart_value_data(executable_path), "/f"};
}

std::vector<std::string> reg_delete_arguments() {
  return {"delete", std::string(WINDOWS_RUN_KEY), "/v", std::string(AUTOSTART_VALUE_NAME), "/f"};
}

namespace {

void append_argument(std::string& line, std::string_view argument, bool force_quotes) {
  const bool quote = force_quotes || argument.empty() || argument.find_first_of(" \t") != std::string_view::npos;
  if (quote) line += '"';
  std::size_t backslashes = 0;
  for (char c : argument) {
    if (c == '\\') {
      ++backslashes;
    } else {
      // Backslashes right before a quote escape it, so they are doubled and the quote gets its own.
      if (c == '"') line.append(backslashes + 1, '\\');
      backslashes = 0;
    }
    line += c;
  }
  // Backslashes right before the closing quote would escape it: double them.
  if (quote) {
    line.append(backslashes, '\\');
    line += '"';
  }
}

}  // namespace

std::string windows_command_line(std::string_view program, const std::vector<std::string>& arguments) {
  std::string line;
  append_argument(line, program, true);
  for (const auto& argument : arguments) {
    line += ' ';
    append_argument(line, argument, false);
  }
  return line;
}

}  // namespace velorin::platform
