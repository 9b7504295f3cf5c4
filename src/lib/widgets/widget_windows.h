#pragma once
// The twenty widget windows: from a page's widget id to its window, showing, hiding and toggling them, and
// the two pieces of process-wide state the telemetry threads read.
//
// VISIBLE_WIDGETS (visible_widgets()): the labels of the widget windows these operations have shown and not
// hidden since; not a mirror of the real windows (the close-means-hide policy hides a window without
// touching it). Written only by record_widget_visibility, from the thread that delivers page calls, from
// set_overlay_game and from the detail telemetry thread (through hide_all_widgets); read by the detail and
// instant telemetry threads once per cycle through clone_visible_widgets. Its own Guarded mutex is held for
// one insert, one removal or one copy, never across a window operation. Made on first use, never destroyed.
//
// AUTO_HIDE_WIDGETS: true when the process starts; written by set_auto_hide_widgets, read by the detail
// telemetry thread at a confirmed disconnect. A single atomic flag, no lock.

#include <array>
#include <atomic>
#include <functional>
#include <set>
#include <string>
#include <string_view>

#include "desktop/app.h"
#include "base/guarded.h"
#include "base/result.h"
#include "lib/widgets/widget_table.h"

namespace velorin {

inline std::atomic<bool> AUTO_HIDE_WIDGETS{true};

using WidgetLabelSet = std::set<std::string>;

inline constexpr std::string_view WIDGET_VISIBLE_SCRIPT = "window.__velorinWidgetVisible=true";
inline constexpr std::string_view WIDGET_HIDDEN_SCRIPT = "window.__velorinWidgetVisible=false";
// The session widget keeps the window label "overlay" that pages and stored positions use.
inline constexpr std::string_view SESSION_WIDGET_LABEL = widget_label_of("overlay");

// Whether the selected overlay game offers a widget (by the id the page sent). Start-up hands in the
// overlay-game selection's test; tests hand in their own.
using WidgetSupportTest = std::function<bool(const std::string& widget)>;

// VISIBLE_WIDGETS.
base::Guarded<WidgetLabelSet>& visible_widgets();

// Exact, case-sensitive: "session" and "overlay" give "overlay", "fuel" gives "overlay-fuel", and so on.
// Anything else fails with "Unknown overlay widget: " and the id as sent.
base::Result<std::string> widget_window_label(std::string_view widget);

// The label, then the window of that label; fails with the label's message or "<id> widget is unavailable".
base::Result<desktop::WindowHandle> widget_window(const desktop::AppHandle& app, const std::string& widget);
// The session window "overlay" by its label; fails with "Overlay window is unavailable".
base::Result<desktop::WindowHandle> overlay_window(const desktop::AppHandle& app);

// Under the lock: inserts the label when visible, else removes it. After a poisoning it changes nothing.
void record_widget_visibility(const std::string& label, bool visible);
// A copy taken under the lock; empty after a poisoning.
WidgetLabelSet clone_visible_widgets();

// Always on top, the page flag, show (its failure is the answer and records nothing), then record.
base::Status show_widget_window(desktop::Window& window);
// Record the removal first, then the page flag, then hide (its failure is the answer; the label stays out).
base::Status hide_widget_window(desktop::Window& window);

// The game test first (both directions), then the id; toggles by the window's real visibility. Answers the
// visibility after the call.
base::Result<bool> toggle_widget(const desktop::AppHandle& app, const std::string& widget, const WidgetSupportTest& supports);
// The game test only when showing; no visibility query. Answers `visible`.
base::Result<bool> set_widget_visible(const desktop::AppHandle& app, const std::string& widget, bool visible,
                                const WidgetSupportTest& supports);
// The window "overlay" without id, game test, page flag or always-on-top step. Answers `visible`.
base::Result<bool> set_overlay_visible(const desktop::AppHandle& app, bool visible);
// Every widget window: removed from the set, page flag, hidden; missing windows and failures are skipped.
void hide_all_widgets(const desktop::AppHandle& app);

}  // namespace velorin
