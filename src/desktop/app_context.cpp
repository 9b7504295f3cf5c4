#include "desktop/app_context.h"

#include <charconv>

#include "desktop/page_api_scripts.h"
#include "logging/fatal.h"

namespace velorin::desktop {
namespace {

bool parse_number(std::string_view text, std::uint64_t& out) {
  if (text.empty() || (text.size() > 1 && text.front() == '0')) return false;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), out);
  return error == std::errc() && end == text.data() + text.size();
}

bool valid_identifiers(std::string_view text) {
  if (text.empty()) return false;
  std::size_t start = 0;
  while (true) {
    std::size_t dot = text.find('.', start);
    std::string_view part = text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (part.empty()) return false;
    for (char c : part) {
      bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
      if (!ok) return false;
    }
    if (dot == std::string_view::npos) return true;
    start = dot + 1;
  }
}

}  // namespace

base::Result<SemanticVersion> parse_semantic_version(const std::string& text) {
  std::string_view rest = text;
  SemanticVersion version;
  std::size_t plus = rest.find('+');
  if (plus != std::string_view::npos) {
    version.build = std::string(rest.substr(plus + 1));
    if (!valid_identifiers(version.build)) return base::fail("unexpected character in build metadata of " + text);
    rest = rest.substr(0, plus);
  }
  std::size_t dash = rest.find('-');
  if (dash != std::string_view::npos) {
    version.pre_release = std::string(rest.substr(dash + 1));
    if (!valid_identifiers(version.pre_release)) return base::fail("unexpected character in pre-release of " + text);
    rest = rest.substr(0, dash);
  }
  std::uint64_t* parts[] = {&version.major, &version.minor, &version.patch};
  for (int i = 0; i < 3; ++i) {
    std::size_t dot = rest.find('.');
    if ((i < 2) != (dot != std::string_view::npos)) return base::fail("not a version of the form major.minor.patch: " + text);
    if (!parse_number(rest.substr(0, dot), *parts[i])) return base::fail("invalid version number in " + text);
    rest = dot == std::string_view::npos ? std::string_view() : rest.substr(dot + 1);
  }
  return version;
}

AppContext generate_app_context(AssetSet assets, const IconLoader& load_icon) {
  AppContext context;
  context.description = application_description();  // identity, window table, the rest
  context.assets = std::move(assets);
  if (load_icon) context.default_window_icon = load_icon(context.assets);
  PackageDescription package = package_description();
  auto version = parse_semantic_version(context.description.identity.version);
  if (!version) logging::panic(version.error());
  context.package = PackageIdentity{package.name, *version, package.authors, package.description, package.package_name};
  context.runtime_authority = main_capability();
  context.page_api_scripts = page_api_scripts();
  return context;
}

AppContext build_app_context(AssetSet assets, const IconLoader& load_icon) {
  return generate_app_context(std::move(assets), load_icon);
}

}  // namespace velorin::desktop
