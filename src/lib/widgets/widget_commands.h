#pragma once
// Size, scale, position, drag and click-through of the widget windows. Each command that takes a widget id
// finds its window as the visibility commands do (same failure texts); none tests the selected overlay game.
// Everything lives in the windows but one thing: a window placed on the nearest monitor because the place
// it was sent to lies on none (a monitor since unplugged) answers that place back until it is moved from
// where it was shown, so saving positions keeps the place for the monitor's return. A failure after an
// earlier step leaves that step in place (a zoom set before a failed resize stays set).

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "desktop/app.h"
#include "base/result.h"
#include "lib/widgets/widget_geometry.h"

namespace velorin {

// Sets the window to a logical size: converted with the window's scale factor (1.0 when unreadable) and
// kept within 1..WIDGET_MAX_PHYSICAL_EDGE physical pixels per edge. Answers the physical size it set.
base::Result<WidgetSize> set_window_logical_size(desktop::Window& window, WidgetSize logical);

// Moves a window that has just been given the physical size back onto its monitor. No move (and success)
// when the scale factor, the position or every monitor is unreadable; a failed move is the answer.
base::Status keep_window_on_monitor(desktop::Window& window, WidgetSize physical);

// Moves a window to a place, or onto the nearest monitor at its size when no part of it would lie on one.
base::Status place_window(desktop::Window& window, std::int32_t x, std::int32_t y);

// The window's position as get_widget_position answers it: the place it was sent to while it stays where
// place_window showed it instead.
base::Result<desktop::PhysicalPosition> window_place(desktop::Window& window);

base::Status set_widget_size(const desktop::AppHandle& app, const std::string& widget, std::uint32_t width,
                       std::uint32_t height);
base::Status apply_widget_scale(const desktop::AppHandle& app, const std::string& widget, std::uint32_t base_width,
                          std::uint32_t base_height, double scale);
base::Status set_inputs_scale(const desktop::AppHandle& app, std::uint32_t base_width, std::uint32_t base_height,
                        double scale);
base::Result<desktop::PhysicalPosition> get_widget_position(const desktop::AppHandle& app, const std::string& widget);
base::Status set_widget_position(const desktop::AppHandle& app, const std::string& widget, std::int32_t x, std::int32_t y);
base::Status set_overlay_position(const desktop::AppHandle& app, std::int32_t x, std::int32_t y);
// Starts the window system's drag of the widget. Once the window manager has put it down, a drop on no
// current monitor is brought back onto the nearest one, and the main window hears the place the widget
// ended at (WIDGET_DROPPED_EVENT: widget, x, y), which is what get_widget_position answers then.
base::Status start_widget_drag(const desktop::AppHandle& app, const std::string& widget);
inline constexpr std::string_view WIDGET_DROPPED_EVENT = "velorin://widget-dropped";
// The end of a drag, as start_widget_drag handles it.
void widget_dropped(desktop::App& app, desktop::Window& window, const std::string& widget);
// Runs `work` once the widget's window has a place (at once, unless the window manager has not put a
// shown window on screen yet) and hands its outcome to `done`; a widget without a window fails at once.
// The size commands go through here: a resize of a window still being mapped would send Qt's stale place.
void when_widget_placed(const desktop::AppHandle& app, const std::string& widget, std::function<base::Status()> work,
                        std::function<void(base::Status)> done);
base::Result<bool> set_widget_clickthrough(const desktop::AppHandle& app, const std::string& widget, bool enabled);
base::Result<bool> set_overlay_clickthrough(const desktop::AppHandle& app, bool enabled);

}  // namespace velorin
