#include "lib/entry.h"

#include <cstdio>
#include <optional>

#include "desktop/app.h"
#include "desktop/app_context.h"
#include "lib/fatal.h"
#include "lib/log.h"
#include "platform/environment.h"
#include "platform/threads.h"

namespace velorin {
namespace {

constexpr const char* BROWSER_ARGUMENTS =
    "--disable-background-timer-throttling --disable-backgrounding-occluded-windows --disable-renderer-backgrounding";
constexpr std::size_t CONTEXT_THREAD_STACK = 8 * 1024 * 1024;

// Hidden and covered pages keep their timers and rendering at full rate.
void set_browser_arguments() {
  (void)platform::set_environment_variable("WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS", BROWSER_ARGUMENTS);
  std::string flags = platform::environment_variable("QTWEBENGINE_CHROMIUM_FLAGS").value_or("");
  if (flags.find(BROWSER_ARGUMENTS) == std::string::npos) {
    flags = flags.empty() ? BROWSER_ARGUMENTS : flags + " " + BROWSER_ARGUMENTS;
  }
  (void)platform::set_environment_variable("QTWEBENGINE_CHROMIUM_FLAGS", flags);
}

// Until the command dispatcher is wired in: the one command the start needs to prove the bridge.
bool interim_command_handler(desktop::Invocation invocation, desktop::Responder respond) {
  if (invocation.command != "get_log_path") return false;
  auto path = get_log_path();
  respond(path ? Result<desktop::Json>(desktop::Json(*path)) : Result<desktop::Json>(fail(path.error())));
  return true;
}

}  // namespace

int run(int argc, char** argv) {
  set_browser_arguments();
  install_fatal_error_hook();

  std::optional<desktop::AppContext> context;
  bool context_panicked = false;
  platform::StartedThread context_thread;
  auto not_started = platform::start_thread(
      [&] {
        platform::set_current_thread_name("create-app-context");
        try {
          context = desktop::build_app_context(desktop::embedded_asset_set(), desktop::load_program_icon);
        } catch (...) {
          log_panic(report_panic_on_stderr, panic_info_from(std::current_exception()));
          context_panicked = true;
        }
      },
      CONTEXT_THREAD_STACK, false, &context_thread);
  if (not_started) panic("unable to create thread with 8MiB stack: " + *not_started);
  context_thread.join();
  if (context_panicked || !context) {
    std::fputs("the generated application context panicked during creation\n", stderr);
    std::fflush(stderr);
    std::_Exit(FATAL_EXIT_CODE);
  }

  desktop::Builder builder;
  builder.command_handler(interim_command_handler);
  builder.setup_hook([](const desktop::AppHandle&) -> Status {
    (void)write_log("INFO", "Velorin " VELORIN_VERSION " starting.");
    if (auto path = log_file_path()) std::printf("Velorin %s started; log: %s\n", VELORIN_VERSION, path->c_str());
    std::fflush(stdout);
    return done();
  });
  return desktop::run_application(std::move(builder), std::move(*context), argc, argv);
}

}  // namespace velorin
