// Start at sign-in on Linux: an XDG autostart entry, written whole under a temporary name and moved into
// place, so a session starting at that moment never reads half an entry. Pure file work, built on every
// system so its tests run everywhere.
#include <fstream>
#include <random>
#include <system_error>

#include "platform/autostart.h"

#include "base/text.h"
#include "platform/environment.h"

namespace velorin::platform {
namespace fs = std::filesystem;

namespace {

// Entries are UTF-8: a path byte that is not becomes U+FFFD.
std::string as_utf8(std::string_view text) {
  if (base::is_valid_utf8(text)) return std::string(text);
  std::string out;
  for (std::size_t position = 0; position < text.size();) base::append_utf8(out, base::decode_utf8_at(text, position));
  return out;
}

std::string trim(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r");
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t\r");
  return std::string(text.substr(first, last - first + 1));
}

}  // namespace

fs::path xdg_autostart_dir() {
  if (auto config = environment_variable("XDG_CONFIG_HOME"); config && fs::path(*config).is_absolute()) {
    return fs::path(*config) / "autostart";
  }
  fs::path home;
  if (auto value = environment_variable("HOME"); value && !value->empty()) home = *value;
  return home / ".config" / "autostart";
}

fs::path xdg_autostart_entry_path() { return xdg_autostart_dir() / "velorin.desktop"; }

std::string xdg_exec_value(std::string_view executable_path) {
  // Exec quoting first (the path always in double quotes, with ", `, $ and \ escaped, % doubled as the
  // field-code rule asks), then the escaping every string value of an entry gets.
  std::string quoted = "\"";
  for (char c : as_utf8(executable_path)) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    if (c == '%') quoted += '%';
    quoted += c;
  }
  quoted += "\" ";
  quoted += AUTOSTART_FLAG;

  std::string value;
  for (char c : quoted) {
    switch (c) {
      case '\\': value += "\\\\"; break;
      case '\n': value += "\\n"; break;
      case '\t': value += "\\t"; break;
      case '\r': value += "\\r"; break;
      default: value += c;
    }
  }
  return value;
}

std::string xdg_autostart_entry(std::string_view executable_path) {
  std::string entry = "[Desktop Entry]\n";
  entry += "Type=Application\n";
  entry += "Name=Velorin\n";
  entry += "Comment=Starts Velorin at sign-in with its main window hidden\n";
  entry += "Exec=" + xdg_exec_value(executable_path) + "\n";
  entry += "Terminal=false\n";
  entry += "X-GNOME-Autostart-enabled=true\n";
  return entry;
}

bool xdg_entry_is_enabled(std::string_view entry_text) {
  bool in_main_group = false;
  std::size_t start = 0;
  while (start <= entry_text.size()) {
    auto end = entry_text.find('\n', start);
    if (end == std::string_view::npos) end = entry_text.size();
    const std::string line = trim(entry_text.substr(start, end - start));
    start = end + 1;
    if (line.empty() || line.front() == '#') continue;
    if (line.front() == '[') {
      in_main_group = line == "[Desktop Entry]";
      continue;
    }
    if (!in_main_group) continue;
    const auto equals = line.find('=');
    if (equals == std::string::npos) continue;
    if (trim(line.substr(0, equals)) == "Hidden" && trim(line.substr(equals + 1)) == "true") return false;
  }
  return true;
}

AutostartStore xdg_autostart_store(fs::path entry_path, std::function<base::Result<std::string>()> executable_path) {
  AutostartStore store;
  store.query = [entry_path]() -> base::Result<bool> {
    std::error_code error;
    const auto status = fs::status(entry_path, error);
    if (error && status.type() != fs::file_type::not_found) return base::fail(error.message());
    if (status.type() != fs::file_type::regular) return false;
    std::ifstream in(entry_path, std::ios::binary);
    if (!in) return base::fail(std::error_code(errno, std::generic_category()).message());
    // An entry is a few hundred bytes; read no more than a generous bound of a foreign one.
    std::string text(64 * 1024, '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<std::size_t>(in.gcount()));
    return xdg_entry_is_enabled(text);
  };
  store.add = [entry_path](const std::string& path) -> base::Result<bool> {
    std::error_code error;
    fs::create_directories(entry_path.parent_path(), error);
    if (error) return base::fail(error.message());
    const fs::path temporary = entry_path.string() + ".tmp-" + std::to_string(std::random_device{}());
    {
      std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
      if (!out) return base::fail(std::error_code(errno, std::generic_category()).message());
      out << xdg_autostart_entry(path);
      out.flush();
      if (!out) {
        const std::string text = std::error_code(errno, std::generic_category()).message();
        fs::remove(temporary, error);
        return base::fail(text);
      }
    }
    fs::rename(temporary, entry_path, error);
    if (error) {
      const std::string text = error.message();
      fs::remove(temporary, error);
      return base::fail(text);
    }
    return true;
  };
  store.remove = [entry_path]() -> base::Result<bool> {
    std::error_code error;
    fs::remove(entry_path, error);
    if (error) return base::fail(error.message());
    return true;
  };
  store.executable_path = std::move(executable_path);
  return store;
}

}  // namespace velorin::platform
