/*
 * Builds the window table and the application and package descriptions at compile-time-fixed
 * values by including .inc files with macros defined to suit each use. The window rows become
 * WindowSpec values through two presets, are stored once, and serve both label lookups and the
 * application description. build_options_for then translates a row into the options a window is
 * created from.
 */
#include "desktop/app_config.h"

namespace velorin::desktop {
namespace {

// Fields not set here keep the WindowSpec defaults, such as decorations and resizable being true.
WindowSpec main_window(const char* label, const char* page, const char* title, int width, int height,
                       int min_width, int min_height) {
  WindowSpec spec;
  spec.label = label;
  spec.url = page;
  spec.title = title;
  spec.width = width;
  spec.height = height;
  spec.min_width = min_width;
  spec.min_height = min_height;
  spec.visible = true;
  spec.center = true;
  return spec;
}

// Widgets: frameless, transparent, above the game, no taskbar button, fixed size, hidden until the shell
// shows them; a widget nobody shows costs no renderer, so its page loads when it is first shown.
WindowSpec widget_window(const char* label, const char* page, const char* title, int width, int height) {
  WindowSpec spec;
  spec.label = label;
  spec.url = page;
  spec.title = title;
  spec.width = width;
  spec.height = height;
  spec.visible = false;
  spec.center = false;
  spec.decorations = false;
  spec.transparent = true;
  spec.always_on_top = true;
  spec.skip_taskbar = true;
  spec.shadow = false;
  spec.resizable = false;
  spec.show_without_activation = true;
  // Works together with visible = false above: late loading applies only to a window made hidden.
  spec.load_at_first_show = true;
  return spec;
}

std::vector<WindowSpec> build_window_table() {
  std::vector<WindowSpec> table;
// Each row of the included file expands to one push_back, so the order of rows there is the table
// order.
#define MAIN_WINDOW(...) table.push_back(main_window(__VA_ARGS__));
#define WIDGET_WINDOW(...) table.push_back(widget_window(__VA_ARGS__));
#include "../../config/window_table.inc"
#undef MAIN_WINDOW
#undef WIDGET_WINDOW
  return table;
}

}  // namespace

const std::vector<WindowSpec>& window_table() {
  // Built on the first call and never changed afterwards, so the pointers find_window_spec returns
  // stay valid until static objects are destroyed at exit.
  static const std::vector<WindowSpec> table = build_window_table();
  return table;
}

const WindowSpec* find_window_spec(const std::string& label) {
  // With duplicate labels the first row would win.
  for (const auto& spec : window_table()) {
    if (spec.label == label) return &spec;
  }
  return nullptr;
}

ApplicationDescription application_description() {
  ApplicationDescription description;
#define IDENTITY(name, version, identifier) description.identity = Identity{name, version, identifier};
// The identity file is included twice, here and in package_description. Each include defines all
// four macros and leaves empty those it does not need, so a new kind of entry needs a definition
// in both places.
#define PACKAGE(...)
#define FRONTEND_FOLDER(folder) description.frontend_folder = folder;
#define INSTALLER_ICON(path) description.installer_icons.emplace_back(path);
#include "../../config/identity.inc"
#undef IDENTITY
#undef PACKAGE
#undef FRONTEND_FOLDER
#undef INSTALLER_ICON
  // A copy: changes to the description's windows, such as added initialization scripts, do not
  // reach window_table() or find_window_spec.
  description.windows = window_table();
  return description;
}

PackageDescription package_description() {
  PackageDescription package;
#define IDENTITY(...)
// An assignment, so if there were several PACKAGE entries the last would count.
#define PACKAGE(name, authors, description, package_name) package = PackageDescription{name, authors, description, package_name};
#define FRONTEND_FOLDER(folder)
#define INSTALLER_ICON(path)
#include "../../config/identity.inc"
#undef IDENTITY
#undef PACKAGE
#undef FRONTEND_FOLDER
#undef INSTALLER_ICON
  return package;
}

WindowBuildOptions build_options_for(const WindowSpec& spec) {
  WindowBuildOptions options;
  options.label = spec.label;
  // "index.html" becomes "/index.html", the app page form WindowBuildOptions expects; the table's
  // path must therefore have no leading slash.
  options.url = "/" + spec.url;
  options.title = spec.title;
  options.width = spec.width;
  options.height = spec.height;
  options.visible = spec.visible;
  options.focused = spec.focus;
  options.resizable = spec.resizable;
  options.decorations = spec.decorations;
  options.transparent = spec.transparent;
  options.always_on_top = spec.always_on_top;
  options.skip_taskbar = spec.skip_taskbar;
  options.min_width = spec.min_width;
  options.min_height = spec.min_height;
  options.center = spec.center;
  options.show_without_activation = spec.show_without_activation;
  options.load_at_first_show = spec.load_at_first_show;
  // Only fields that WindowBuildOptions also has are carried over; max_width or shadow, for
  // example, stay in the spec. A new option must be added to both structs and copied here.
  options.initialization_scripts = spec.initialization_scripts;
  return options;
}

}  // namespace velorin::desktop
