// System-wide shortcuts on X11: each accelerator is a passive key grab on the root window of a display
// connection of our own, whose events a socket notifier brings to the UI thread. A press and a release of
// a grabbed key reach the window that registered it as one event each ("Pressed", "Released").
#include <QSocketNotifier>

#include <cctype>
#include <map>
#include <memory>
#include <optional>

#include "desktop/accelerator.h"
#include "desktop/plugins.h"

// Xlib last: its macros (Status, None, Bool) would rename ours.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
#undef Status
#undef None
#undef Bool

namespace velorin::desktop {
namespace {

constexpr const char* UNAVAILABLE = "Global shortcuts are not available on this desktop.";

// Xlib reports a refused grab through its error handler, after the request was sent.
int grab_error = 0;
// Stands in for Xlib's default error handler, which ends the process on a protocol error. It keeps
// the code of the last error only, which is enough because grab() just compares it with 0.
int record_error(Display*, XErrorEvent* event) {
  grab_error = event->error_code;
  return 0;
}

// Gives the keysym for an accelerator's key name, or nothing for a name it does not know, the
// empty one included. Capital letters map to the lower-case keysyms, so "C" becomes XK_a + 2,
// which is XK_c; Shift is carried in the modifiers, not here.
std::optional<KeySym> keysym_of(const std::string& key) {
  if (key.size() == 1) {
    unsigned char c = static_cast<unsigned char>(key[0]);
    if (c >= 'A' && c <= 'Z') return XK_a + (c - 'A');
    if (c >= 0x20 && c <= 0x7e) return KeySym{c};  // Latin-1 keysyms are the character codes
    return std::nullopt;
  }
  // The F keysyms are consecutive, so "F5" becomes XK_F1 + 4. A lone "F" has already returned as a
  // single character, so key[1] exists here, and the digit test keeps std::stoi from throwing.
  if (key[0] == 'F' && key.size() <= 3 && std::isdigit(static_cast<unsigned char>(key[1]))) {
    return XK_F1 + (std::stoi(key.substr(1)) - 1);
  }
  static const std::map<std::string, KeySym> named = {
      {"Space", XK_space},         {"Enter", XK_Return},       {"Tab", XK_Tab},
      {"Backspace", XK_BackSpace}, {"Delete", XK_Delete},      {"ArrowUp", XK_Up},
      {"ArrowDown", XK_Down},      {"ArrowLeft", XK_Left},     {"ArrowRight", XK_Right},
      {"Home", XK_Home},           {"End", XK_End},            {"PageUp", XK_Prior},
      {"PageDown", XK_Next},       {"Insert", XK_Insert},      {"Escape", XK_Escape},
      {"NumpadAdd", XK_KP_Add},    {"NumpadSubtract", XK_KP_Subtract}, {"NumpadMultiply", XK_KP_Multiply},
      {"NumpadDivide", XK_KP_Divide}, {"NumpadDecimal", XK_KP_Decimal},
  };
  auto found = named.find(key);
  if (found == named.end()) return std::nullopt;
  return found->second;
}

// Sets only bits that RELEVANT_MODIFIERS also contains, which on_key() relies on when it compares
// for equality. Ctrl with Shift gives ControlMask | ShiftMask, 4 | 1 = 5.
unsigned int x_modifiers(std::uint8_t modifiers) {
  unsigned int mask = 0;
  if (modifiers & MOD_CTRL) mask |= ControlMask;
  if (modifiers & MOD_ALT) mask |= Mod1Mask;
  if (modifiers & MOD_SHIFT) mask |= ShiftMask;
  if (modifiers & MOD_META) mask |= Mod4Mask;
  return mask;
}

// Caps Lock and Num Lock must not stop a shortcut, so every grab is made with and without them.
constexpr unsigned int LOCK_VARIANTS[] = {0, LockMask, Mod2Mask, LockMask | Mod2Mask};
// Strips the lock bits from an event's state: Ctrl with Num Lock on arrives as 0x14 and becomes
// 0x04, equal to the registered mask. A modifier added to x_modifiers() must be added here too, or
// its shortcuts would never match.
constexpr unsigned int RELEVANT_MODIFIERS = ControlMask | Mod1Mask | ShiftMask | Mod4Mask;

// The keycode and modifiers name the grab on the server, so they must stay as they were when
// grab() ran, or ungrab() would release something else. `held` is true from the "Pressed" event
// until its "Released".
struct Registration {
  std::string window_label;
  std::string shortcut;  // the text the page registered
  Json handler;          // the page's handler id, returned with each event
  std::int64_t id = 0;
  KeyCode keycode = 0;
  unsigned int modifiers = 0;
  bool held = false;
};

class ShortcutHost {
 public:
  // A display that cannot be opened is not an error here: display_ stays null, the program starts
  // as usual, and register_shortcuts() answers with UNAVAILABLE.
  void open(const AppHandle& app) {
    app_ = app;
    display_ = XOpenDisplay(nullptr);
    if (!display_) return;
    int supported = False;
    XkbSetDetectableAutoRepeat(display_, True, &supported);  // a held key repeats presses, not releases
    notifier_ = std::make_unique<QSocketNotifier>(ConnectionNumber(display_), QSocketNotifier::Read);
    QObject::connect(notifier_.get(), &QSocketNotifier::activated, [this] { drain(); });
  }

  // The notifier goes before the connection so that it never watches a closed descriptor. The null
  // display_ afterwards makes a second close() and any late drain() return at once.
  void close() {
    if (!display_) return;
    for (const auto& [key, registration] : registrations_) ungrab(registration);
    registrations_.clear();
    notifier_.reset();
    XCloseDisplay(display_);
    display_ = nullptr;
  }

  // Works in two passes: the first parses every text and finds its keycode without grabbing
  // anything, so an unreadable text or a missing key fails the call before any grab is made. A
  // shortcut held by any window, the caller included, counts as registered already. Ids are used
  // up even by a call that fails, so they may have gaps.
  base::Result<Json> register_shortcuts(const Invocation& call) {
    if (!display_) return base::fail(UNAVAILABLE);
    auto shortcuts = texts(call.arguments, "shortcuts");
    if (!shortcuts) return base::fail(shortcuts.error());
    Json handler = call.arguments.is_object() ? call.arguments.value("handler", Json()) : Json();
    std::vector<std::pair<std::string, Registration>> added;
    for (const auto& text : *shortcuts) {
      auto accelerator = parse_accelerator(text);
      if (!accelerator) return base::fail(accelerator.error());
      const std::string key = accelerator_text(*accelerator);
      if (registrations_.count(key)) return base::fail("The shortcut \"" + text + "\" is already registered.");
      auto keysym = keysym_of(accelerator->key);
      // XKeysymToKeycode gives 0 when no key carries the keysym. That must not reach grab(),
      // because XGrabKey reads keycode 0 as AnyKey and would ask for the whole keyboard.
      KeyCode keycode = keysym ? XKeysymToKeycode(display_, *keysym) : 0;
      if (!keycode) return base::fail("The key of the shortcut \"" + text + "\" is not on this keyboard.");
      added.push_back({key, Registration{call.window_label, text, handler, ++last_id_, keycode,
                                         x_modifiers(accelerator->modifiers), false}});
    }
    for (std::size_t i = 0; i < added.size(); ++i) {
      if (!grab(added[i].second)) {
        for (std::size_t j = 0; j < i; ++j) ungrab(added[j].second);
        return base::fail("The shortcut \"" + added[i].second.shortcut + "\" is taken by another program.");
      }
      registrations_[added[i].first] = added[i].second;
    }
    // The XSync in grab() and ungrab() can move key events from the socket into Xlib's own queue.
    // The notifier watches only the socket, so without this call they would wait there until the
    // next key event.
    drain();
    return Json(nullptr);
  }

  // A shortcut that is not registered, or belongs to another window, is skipped and the call still
  // succeeds. An unreadable text stops the loop with an error, and the shortcuts before it stay
  // released.
  base::Result<Json> unregister_shortcuts(const Invocation& call) {
    auto shortcuts = texts(call.arguments, "shortcuts");
    if (!shortcuts) return base::fail(shortcuts.error());
    for (const auto& text : *shortcuts) {
      auto accelerator = parse_accelerator(text);
      if (!accelerator) return base::fail(accelerator.error());
      auto found = registrations_.find(accelerator_text(*accelerator));
      if (found == registrations_.end() || found->second.window_label != call.window_label) continue;
      ungrab(found->second);
      registrations_.erase(found);
    }
    drain();
    return Json(nullptr);
  }

  // Only the calling window's shortcuts: a page clears its own hotkeys, never another window's.
  base::Result<Json> unregister_all(const Invocation& call) {
    for (auto it = registrations_.begin(); it != registrations_.end();) {
      if (it->second.window_label == call.window_label) {
        ungrab(it->second);
        it = registrations_.erase(it);
      } else {
        ++it;
      }
    }
    drain();
    return Json(nullptr);
  }

  // Looks only in our own table, so it is true for a shortcut of any of our windows and says
  // nothing about grabs held by other programs.
  base::Result<Json> is_registered(const Invocation& call) {
    if (!call.arguments.is_object() || !call.arguments.value("shortcut", Json()).is_string()) {
      return base::fail("invalid args `shortcut`: expected a text");
    }
    auto accelerator = parse_accelerator(call.arguments["shortcut"].get<std::string>());
    if (!accelerator) return base::fail(accelerator.error());
    return Json(registrations_.count(accelerator_text(*accelerator)) > 0);
  }

 private:
  // Accepts a single text as a list of one. An empty list is valid and leaves the caller nothing
  // to do, while a missing argument or one item that is not a text rejects the whole argument.
  static base::Result<std::vector<std::string>> texts(const Json& arguments, const char* name) {
    Json value = arguments.is_object() ? arguments.value(name, Json()) : Json();
    if (value.is_string()) return std::vector<std::string>{value.get<std::string>()};
    if (!value.is_array()) return base::fail(std::string("invalid args `") + name + "`: expected a list of texts");
    std::vector<std::string> out;
    for (const auto& item : value) {
      if (!item.is_string()) return base::fail(std::string("invalid args `") + name + "`: expected a list of texts");
      out.push_back(item.get<std::string>());
    }
    return out;
  }

  bool grab(const Registration& registration) {
    auto previous = XSetErrorHandler(record_error);
    grab_error = 0;
    ::Window root = DefaultRootWindow(display_);
    for (unsigned int lock : LOCK_VARIANTS) {
      XGrabKey(display_, registration.keycode, registration.modifiers | lock, root, False, GrabModeAsync,
               GrabModeAsync);
    }
    // Grab requests are buffered and their errors arrive later. The round trip brings in any
    // refusal while record_error is still installed; False keeps the queued key events.
    XSync(display_, False);
    bool granted = grab_error == 0;
    XSetErrorHandler(previous);
    // One refused lock variant fails the whole grab, so the variants that were granted are given
    // back. `granted` is read first because ungrab() may overwrite grab_error.
    if (!granted) ungrab(registration);
    return granted;
  }

  void ungrab(const Registration& registration) {
    auto previous = XSetErrorHandler(record_error);
    ::Window root = DefaultRootWindow(display_);
    for (unsigned int lock : LOCK_VARIANTS) {
      XUngrabKey(display_, registration.keycode, registration.modifiers | lock, root);
    }
    XSync(display_, False);
    XSetErrorHandler(previous);
  }

  // XPending counts events already queued as well as those on the socket, and checking it first
  // keeps XNextEvent from blocking the UI thread.
  void drain() {
    if (!display_) return;
    while (XPending(display_) > 0) {
      XEvent event;
      XNextEvent(display_, &event);
      if (event.type == KeyPress) on_key(event.xkey, true);
      if (event.type == KeyRelease) on_key(event.xkey, false);
    }
  }

  // Goes through all registrations, since one key may serve several: with Ctrl+A and Ctrl+Shift+A
  // registered, a press with state 5 matches only the second. Holding the key gives press, press,
  // press, release, and the window hears one "Pressed" and one "Released".
  void on_key(const XKeyEvent& key, bool pressed) {
    for (auto& [name, registration] : registrations_) {
      if (registration.keycode != key.keycode) continue;
      if (pressed) {
        // The modifiers must match exactly; a repeat of a held key is not a new press.
        if ((key.state & RELEVANT_MODIFIERS) != registration.modifiers || registration.held) continue;
        registration.held = true;
        send(registration, "Pressed");
      } else if (registration.held) {
        // The release counts whatever modifiers were let go first.
        registration.held = false;
        send(registration, "Released");
      }
    }
  }

  // Reports the shortcut in the page's own spelling, not the canonical key of the table. Once the
  // application is gone the event is dropped.
  void send(const Registration& registration, const char* state) {
    auto app = app_.lock();
    if (!app) return;
    (void)app->emit_to(registration.window_label, GLOBAL_SHORTCUT_EVENT,
                       Json{{"shortcut", registration.shortcut},
                            {"id", registration.id},
                            {"state", state},
                            {"handler", registration.handler}});
  }

  std::weak_ptr<App> app_;
  Display* display_ = nullptr;
  std::unique_ptr<QSocketNotifier> notifier_;
  std::map<std::string, Registration> registrations_;  // by canonical accelerator text
  std::int64_t last_id_ = 0;
};

// Every command runs on the UI thread, where the display connection lives.
FrameworkCommandHandler on_ui(const std::shared_ptr<ShortcutHost>& host,
                              base::Result<Json> (ShortcutHost::*command)(const Invocation&)) {
  return [host, command](Invocation call, Responder respond) {
    // Filled by reference from the UI thread, so this needs run_on_ui_thread to return only after
    // the body has finished. If the body did not run, it stays empty and the caller gets the
    // shutdown error.
    std::optional<base::Result<Json>> answer;
    auto app = call.app;
    if (app) {
      app->run_on_ui_thread([&] { answer = ((*host).*command)(call); });
    } else {
      answer = ((*host).*command)(call);
    }
    respond(answer ? std::move(*answer) : base::Result<Json>(base::fail("The application is shutting down.")));
  };
}

}  // namespace

// The commands and both lifecycle hooks share one host, kept alive by their copies of the pointer.
// "register" and "register_all" can use the same method because texts() takes one text or a list.
Plugin global_shortcuts_plugin() {
  auto host = std::make_shared<ShortcutHost>();
  Plugin plugin;
  plugin.name = "global-shortcut";
  plugin.initialize = [host](const AppHandle& app) -> base::Status {
    host->open(app);
    return base::done();
  };
  plugin.on_exit = [host] { host->close(); };
  plugin.commands = {
      {"desktop:global-shortcut|register", on_ui(host, &ShortcutHost::register_shortcuts)},
      {"desktop:global-shortcut|register_all", on_ui(host, &ShortcutHost::register_shortcuts)},
      {"desktop:global-shortcut|unregister", on_ui(host, &ShortcutHost::unregister_shortcuts)},
      {"desktop:global-shortcut|unregister_all", on_ui(host, &ShortcutHost::unregister_all)},
      {"desktop:global-shortcut|is_registered", on_ui(host, &ShortcutHost::is_registered)},
  };
  return plugin;
}

}  // namespace velorin::desktop
