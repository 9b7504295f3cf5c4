#pragma once
// The framework's plugins, made by the desktop backend (desktop/qt/) and registered by start-up in order.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/app.h"

namespace velorin::desktop {

// Desktop notifications: installs the notifier of desktop/notifications.h.
Plugin notifications_plugin();

// Message and file dialogs: installs the facility of desktop/dialogs.h.
Plugin dialogs_plugin();

// System-wide shortcuts that the pages register through the bridge's globalShortcut member; each press
// and release reaches the registering window as the event GLOBAL_SHORTCUT_EVENT. The core registers none.
inline constexpr const char* GLOBAL_SHORTCUT_EVENT = "desktop://global-shortcut";
// Events under this prefix are the framework's own; pages cannot emit them.
inline constexpr std::string_view FRAMEWORK_EVENT_PREFIX = "desktop://";
Plugin global_shortcuts_plugin();

// One running instance per application identifier and user. A second start hands its argument list and
// working folder to the running instance (which gets `on_second_instance` on its UI thread) and ends
// before any window exists: with exit code 0 once the running instance said it took them, with 1 and a
// line on standard error when it never did (desktop/hand_over.h).
using SecondInstanceHandler = std::function<void(const AppHandle& app, const std::vector<std::string>& arguments,
                                                 const std::string& working_folder)>;
Plugin single_instance_plugin(SecondInstanceHandler on_second_instance);

}  // namespace velorin::desktop
