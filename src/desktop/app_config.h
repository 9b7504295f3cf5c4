#pragma once
// The application description compiled into the program (config/*.inc): identity, package identity and
// the window table. Nothing of it is read from a file at run time.

#include <optional>
#include <string>
#include <vector>

#include "desktop/app.h"

namespace velorin::desktop {

struct Identity {
  std::string product_name;
  std::string version;
  std::string identifier;
};

// One row of the window table, with the framework's window keys. Sizes are logical pixels.
struct WindowSpec {
  std::string label;
  std::string url;  // page path inside the asset set, "index.html"
  std::string title;
  int width = 800;
  int height = 600;
  std::optional<int> min_width;
  std::optional<int> min_height;
  std::optional<int> max_width;
  std::optional<int> max_height;
  std::optional<int> x;
  std::optional<int> y;
  bool create = true;
  bool visible = true;
  bool center = false;
  bool decorations = true;
  bool transparent = false;
  bool always_on_top = false;
  bool skip_taskbar = false;
  bool shadow = true;
  bool resizable = true;
  bool maximizable = true;
  bool minimizable = true;
  bool closable = true;
  bool focus = true;
  bool focusable = true;
  bool drag_drop_enabled = true;
  bool fullscreen = false;
  bool maximized = false;
  bool always_on_bottom = false;
  bool visible_on_all_workspaces = false;
  bool content_protected = false;
  bool zoom_hotkeys_enabled = false;
  // Widgets over a running game must never take the focus from it when they appear.
  bool show_without_activation = false;
  // A hidden window whose page is loaded only when the window is first shown (no renderer before).
  bool load_at_first_show = false;
  // Run at the creation of every document of the window, after the page API and before the page's own
  // scripts (not part of the table: start-up adds them).
  std::vector<std::string> initialization_scripts;
};

struct ApplicationDescription {
  Identity identity;
  std::vector<WindowSpec> windows;  // WINDOW_TABLE, in table order
  std::string frontend_folder;
  std::vector<std::string> installer_icons;
  bool page_api = true;                              // every app page gets the page API scripts
  std::optional<std::string> content_security_policy;  // none
};

struct PackageDescription {
  std::string name;
  std::string authors;
  std::string description;
  std::string package_name;
};

// The compiled-in description, with WINDOW_TABLE.
ApplicationDescription application_description();
const std::vector<WindowSpec>& window_table();
PackageDescription package_description();

// The window table's row for a label (exact, case-sensitive), or nothing.
const WindowSpec* find_window_spec(const std::string& label);

// The build options of a table window (its page path made absolute within the asset set).
WindowBuildOptions build_options_for(const WindowSpec& spec);

}  // namespace velorin::desktop
