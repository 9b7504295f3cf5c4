// The framework's run: application object, profile, page server, plugins, windows, setup hook, event
// loop, and a shutdown that deletes every page and view before the profile so web storage reaches disk.
#include <QApplication>
#include <QImage>
#include <QLoggingCategory>
#include <QMessageBox>
#include <QSocketNotifier>
#include <QWebEngineProfile>
#include <QWebEngineSettings>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <sys/socket.h>
#include <unistd.h>

#include "desktop/app.h"
#include "desktop/app_context.h"
#include "desktop/qt/end_watch.h"
#include "desktop/qt/page_files.h"
#include "desktop/qt/qt_app.h"
#include "desktop/qt/qt_tray.h"
#include "desktop/qt/rendering.h"
#include "desktop/qt/scheme_handler.h"
#include "desktop/qt/ui_application.h"
#include "logging/fatal.h"
#include "logging/process_end.h"
#include "platform/environment.h"
#include "platform/new_file.h"
#include "platform/program_icon.h"

namespace velorin::desktop {
namespace {

constexpr const char* PROFILE_NAME = "Velorin";
constexpr int STANDARD_ICON_SIZE = 32;
constexpr const char* PROGRAM_ICON_KEY = "/assets/velorin-icon.png";

int termination_pipe[2] = {-1, -1};

void on_termination_signal(int number) {
  const char byte = static_cast<char>(number);
  [[maybe_unused]] auto written = ::write(termination_pipe[1], &byte, 1);
}

// A session that ends (SIGTERM), Ctrl+C (SIGINT) or a closed terminal (SIGHUP) ends the event loop like a
// quit, so the shutdown below still flushes web storage; the log's last line names the signal.
std::unique_ptr<QSocketNotifier> watch_termination_signals(const std::shared_ptr<qt::QtApp>& app) {
  if (::socketpair(AF_UNIX, SOCK_STREAM, 0, termination_pipe) != 0) return nullptr;
  auto notifier = std::make_unique<QSocketNotifier>(termination_pipe[0], QSocketNotifier::Read);
  std::weak_ptr<qt::QtApp> weak = app;
  QObject::connect(notifier.get(), &QSocketNotifier::activated, [weak] {
    char byte = 0;
    if (::read(termination_pipe[0], &byte, 1) != 1) return;
    logging::set_end_reason("INFO", byte == SIGINT   ? "Interrupt signal received; quitting."
                                    : byte == SIGHUP ? "Hang-up signal received; quitting."
                                                     : "Termination signal received; quitting.");
    if (auto app = weak.lock()) app->exit(0);
  });
  struct sigaction action {};
  action.sa_handler = on_termination_signal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGHUP, &action, nullptr);
  return notifier;
}

// The data folder holds web storage, the log, the single-instance claim and the copies of the pages'
// settings: made when missing, and a file written and removed there proves that it takes files.
base::Status check_data_folder(const std::filesystem::path& folder) {
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (error) return base::fail(error.message());
  if (!std::filesystem::is_directory(folder, error)) return base::fail("it is not a folder");
  const auto probe = folder / (".write-check-" + std::to_string(::getpid()));
  std::filesystem::remove(probe, error);
  auto file = platform::create_new_file(probe);
  if (!file) return base::fail(file.error());
  base::Status written = (*file)->write_all("ok");
  file->reset();
  std::filesystem::remove(probe, error);
  return written;
}

// Nothing can be kept without the data folder: the user is told which folder and why, in a window (the
// log lives in that folder too), before the program ends.
[[noreturn]] void end_for_unusable_data_folder(const std::filesystem::path& folder, const std::string& reason) {
  const std::string message = "Velorin cannot start: its data folder cannot be used.\n\n" + folder.string() + "\n" +
                              reason + "\n\nMake sure this folder can be written to, then start Velorin again.";
  std::fprintf(stderr, "%s\n", message.c_str());
  std::fflush(stderr);
  QMessageBox box(QMessageBox::Critical, QStringLiteral("Velorin"), QString::fromStdString(message), QMessageBox::Ok);
  box.exec();
  logging::end_process(logging::FATAL_EXIT_CODE, "FATAL",
                       "The data folder " + folder.string() + " cannot be used: " + reason + "; quitting.");
}

}  // namespace

std::optional<RgbaImage> load_program_icon(const AssetSet& assets) {
  if (platform::program_files_carry_icons()) {
    // Windows: the program file's own icon group alone; nothing stands in when it cannot be loaded.
    auto icon = platform::program_file_icon();
    if (!icon) return std::nullopt;
    return RgbaImage{std::move(icon->rgba), icon->width, icon->height};
  }
  auto bytes = assets.get(PROGRAM_ICON_KEY);
  if (!bytes) return std::nullopt;
  QImage image;
  if (!image.loadFromData(reinterpret_cast<const uchar*>(bytes->data()), static_cast<int>(bytes->size()))) {
    return std::nullopt;
  }
  image = image.scaled(STANDARD_ICON_SIZE, STANDARD_ICON_SIZE, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
              .convertToFormat(QImage::Format_RGBA8888);
  RgbaImage icon;
  icon.width = static_cast<std::uint32_t>(image.width());
  icon.height = static_cast<std::uint32_t>(image.height());
  icon.rgba.reserve(std::size_t{icon.width} * icon.height * 4);
  for (int y = 0; y < image.height(); ++y) {
    const uchar* line = image.constScanLine(y);
    icon.rgba.insert(icon.rgba.end(), line, line + image.width() * 4);
  }
  return icon;
}

int run_application(Builder builder, AppContext context, int argc, char** argv) {
  qt::register_app_scheme();
  // Before the application object: drawing in software keeps the platform from loading OpenGL, and the
  // engine reads its switches when it starts.
  (void)qt::choose_rendering();
  static int qt_argc;
  qt_argc = argc;
  auto application = std::make_unique<qt::UiApplication>(qt_argc, argv);
  qt::apply_rendering_choice();
  qt::watch_forced_ends();
  QApplication::setQuitOnLastWindowClosed(false);  // closing a window never ends the program
  QApplication::setApplicationName(QString::fromStdString(context.description.identity.product_name));
  QApplication::setApplicationVersion(QString::fromStdString(context.description.identity.version));
  QApplication::setOrganizationName(QString::fromStdString(context.package.authors));
  auto* ui_context = new QObject();
  auto app = std::make_shared<qt::QtApp>(context, builder, ui_context);
  auto termination = watch_termination_signals(app);
  QWebEngineProfile* profile = nullptr;
  qt::AppSchemeHandler* scheme_handler = nullptr;

  auto end = [&](int code) {
    qt::stop_watching_exits();
    app->shutdown();
    qt::remove_qt_tray();
    for (auto& plugin : builder.plugins) {
      if (plugin.on_exit) plugin.on_exit();
    }
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    termination.reset();
    delete ui_context;
    delete profile;  // after every page: it writes web storage out
    delete scheme_handler;
    application.reset();
    return code;
  };

  const auto data_folder = platform::velorin_data_dir();
  if (auto usable = check_data_folder(data_folder); !usable) end_for_unusable_data_folder(data_folder, usable.error());

  // The plugins first: a second start hands over to the running instance and ends before the web
  // engine starts at all.
  for (auto& plugin : builder.plugins) {
    if (!plugin.initialize) continue;
    auto initialized = plugin.initialize(app);
    if (!initialized) logging::panic("error while running Velorin: " + initialized.error());
    if (app->exit_requested()) return end(app->exit_code());
  }

  // The engine's start-up report is for diagnosing it, not for every start (QT_LOGGING_RULES still wins).
  QLoggingCategory::setFilterRules(QStringLiteral("qt.webenginecontext.info=false"));

  // One persistent profile for every window: web storage and cookies survive restarts and are shared.
  profile = new QWebEngineProfile(QString::fromUtf8(PROFILE_NAME));
  const auto web_data = platform::velorin_data_dir() / "webview";
  profile->setPersistentStoragePath(QString::fromStdString((web_data / "storage").string()));
  profile->setCachePath(QString::fromStdString((web_data / "cache").string()));
  profile->setPersistentCookiesPolicy(QWebEngineProfile::ForcePersistentCookies);
  profile->settings()->setAttribute(QWebEngineSettings::LocalContentCanAccessFileUrls, false);
  scheme_handler = new qt::AppSchemeHandler(&context.assets);
  profile->installUrlSchemeHandler(qt::APP_SCHEME, scheme_handler);
  qt::handle_downloads(profile);
  app->set_profile(profile);

  context.assets.setup();
  qt::install_qt_tray();
  auto windows = app->create_table_windows(context.description.windows);
  if (!windows) logging::panic("Failed to setup app: " + windows.error());
  if (builder.setup) {
    auto set_up = builder.setup(app);
    if (!set_up) logging::panic("Failed to setup app: " + set_up.error());
  }
  if (!app->exit_requested()) QApplication::exec();
  return end(app->exit_code());
}

}  // namespace velorin::desktop
