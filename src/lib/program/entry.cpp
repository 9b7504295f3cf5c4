#include "lib/program/entry.h"

#include <cstdio>
#include <optional>

#include "desktop/app.h"
#include "desktop/app_context.h"
#include "desktop/plugins.h"
#include "lib/program/command_registrations.h"
#include "lib/shell/page_storage_mirror.h"
#include "lib/shell/shell_registration.h"
#include "lib/commands/dispatcher.h"
#include "lib/member_site/member_site_windows.h"
#include "logging/fatal.h"
#include "logging/log.h"
#include "lib/program/setup.h"
#include "lib/shell/tray.h"
#include "platform/environment.h"
#include "platform/threads.h"

namespace velorin {
namespace {

constexpr const char* BROWSER_ARGUMENTS =
    "--disable-background-timer-throttling --disable-backgrounding-occluded-windows --disable-renderer-backgrounding";
constexpr std::size_t CONTEXT_THREAD_STACK = 8 * 1024 * 1024;

// Hidden and covered pages keep their timers and rendering at full rate. The engine here reads its
// switches from QTWEBENGINE_CHROMIUM_FLAGS; the user's other switches there are kept.
void set_browser_arguments() {
  if (!platform::set_environment_variable("WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS", BROWSER_ARGUMENTS)) {
    // The fatal hook is not installed yet, so nothing reaches the log.
    std::fputs("cannot set the browser arguments\n", stderr);
    std::fflush(stderr);
    std::_Exit(logging::FATAL_EXIT_CODE);
  }
  std::string flags = platform::environment_variable("QTWEBENGINE_CHROMIUM_FLAGS").value_or("");
  if (flags.find(BROWSER_ARGUMENTS) == std::string::npos) {
    flags = flags.empty() ? BROWSER_ARGUMENTS : flags + " " + BROWSER_ARGUMENTS;
  }
  (void)platform::set_environment_variable("QTWEBENGINE_CHROMIUM_FLAGS", flags);
}

// The setup hook, and once it has succeeded one line on standard output for whoever started the
// program from a terminal (or a test) to see that it runs and where its log is.
base::Status setup_and_announce(const desktop::AppHandle& app) {
  auto set_up = setup_app(app);
  if (!set_up) return set_up;
  if (auto path = logging::log_file_path()) std::printf("Velorin %s started; log: %s\n", VELORIN_VERSION, path->c_str());
  std::fflush(stdout);
  return set_up;
}

}  // namespace

int run(int argc, char** argv) {
  remember_process_arguments(argc, argv);
  // First, so every thread and every page process started later inherits it: each frame passes through
  // several of them, and beside a game's busy threads each would otherwise wait for its turn.
  (void)platform::prefer_short_time_slices();
  set_browser_arguments();
  logging::install_fatal_error_hook();

  desktop::Builder builder;
  builder.plugin(desktop::notifications_plugin())
      .plugin(desktop::dialogs_plugin())
      .plugin(desktop::global_shortcuts_plugin())
      .plugin(desktop::single_instance_plugin(on_second_instance));
  builder.setup_hook(setup_and_announce)
      .on_window_event(on_window_event)
      .on_window_event(on_member_site_window_event)
      .command_handler(invoke_handler)
      .before_exit(settle_page_storage);
  register_program_commands(command_dispatcher());

  std::optional<desktop::AppContext> context;
  bool context_panicked = false;
  platform::StartedThread context_thread;
  auto started = platform::start_thread(
      [&] {
        platform::set_current_thread_name("create-app-context");
        try {
          context = desktop::build_app_context(desktop::embedded_asset_set(), desktop::load_program_icon);
          context->page_api_scripts.push_back(page_hosts_script());
        } catch (...) {
          logging::log_panic(logging::report_panic_on_stderr, logging::panic_info_from(std::current_exception()));
          context_panicked = true;
        }
      },
      CONTEXT_THREAD_STACK, false, &context_thread);
  if (!started) logging::panic("unable to create thread with 8MiB stack: " + started.error());
  context_thread.join();
  if (context_panicked || !context) {
    std::fputs("the generated application context panicked during creation\n", stderr);
    std::fflush(stderr);
    std::_Exit(logging::FATAL_EXIT_CODE);
  }

  // What the pages stored shortly before a crash may not have reached web storage's files: the main
  // window starts with the copy the core kept. Started at sign-in, the main window is never shown before it
  // is put away (hidden, or without a tray minimised): a window minimised while the window manager maps it
  // can be mapped as a normal one all the same.
  for (auto& window : context->description.windows) {
    if (window.label != "main") continue;
    window.initialization_scripts.push_back(page_storage_start_script());
    if (launched_with_autostart_flag()) window.visible = false;
  }
  return desktop::run_application(std::move(builder), std::move(*context), argc, argv);
}

}  // namespace velorin
