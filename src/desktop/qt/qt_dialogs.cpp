// Message and file dialogs: Qt's own boxes, shown on the UI thread for callers on any thread.
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QStringList>

#include "desktop/dialogs.h"
#include "desktop/plugins.h"
#include "desktop/qt/qt_app.h"
#include "platform/environment.h"

namespace velorin::desktop {
namespace {

constexpr const char* SHUTTING_DOWN = "The application is shutting down.";

QString name_filters(const std::vector<FileFilter>& filters) {
  QStringList parts;
  for (const auto& filter : filters) {
    QStringList patterns;
    for (const auto& extension : filter.extensions) patterns << "*." + QString::fromStdString(extension);
    parts << QString::fromStdString(filter.name) + " (" + patterns.join(' ') + ")";
  }
  return parts.join(";;");
}

template <class T>
base::Result<T> on_ui(const std::weak_ptr<App>& weak, const std::function<base::Result<T>()>& body) {
  auto app = weak.lock();
  if (!app) return base::fail(SHUTTING_DOWN);
  std::optional<base::Result<T>> answer;
  app->run_on_ui_thread([&] { answer = body(); });
  if (!answer) return base::fail(SHUTTING_DOWN);
  return std::move(*answer);
}

using PathAnswer = base::Result<std::optional<std::string>>;

PathAnswer chosen(const QString& path) {
  if (path.isEmpty()) return std::optional<std::string>();
  return std::optional<std::string>(path.toStdString());
}

// UI thread. The dialogs belong to the main window while it is on screen (a hidden or minimised one would
// take them along).
QWidget* dialog_owner(const std::weak_ptr<App>& weak) {
  auto app = std::dynamic_pointer_cast<qt::QtApp>(weak.lock());
  auto main = app ? app->find_window("main") : nullptr;
  QWidget* view = main ? main->widget() : nullptr;
  return view && view->isVisible() && !view->isMinimized() ? view : nullptr;
}

// The widgets stay above other windows; a dialog that did not would open under them (a widget hid the
// file name field of the save dialog).
int run_above_widgets(QDialog& dialog) {
  dialog.setWindowFlag(Qt::WindowStaysOnTopHint, true);
  return dialog.exec();
}

PathAnswer file_dialog(const std::weak_ptr<App>& weak, const FileDialogOptions& options, QFileDialog::AcceptMode mode) {
  QFileDialog dialog(dialog_owner(weak), QString::fromStdString(options.title),
                     QString::fromStdString(options.default_path), name_filters(options.filters));
  dialog.setAcceptMode(mode);
  dialog.setFileMode(mode == QFileDialog::AcceptSave ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
  if (run_above_widgets(dialog) != QDialog::Accepted) return std::optional<std::string>();
  const QStringList files = dialog.selectedFiles();
  return chosen(files.isEmpty() ? QString() : files.front());
}


#ifdef VELORIN_TEST_HOOKS
// Test hook: with VELORIN_TEST_SAVE_FOLDER set, the save dialog answers at once with the suggested file
// name in that folder, as downloads do.
std::optional<std::string> test_save_answer(const FileDialogOptions& options) {
  auto folder = platform::environment_variable("VELORIN_TEST_SAVE_FOLDER");
  if (!folder || folder->empty()) return std::nullopt;
  const QString name = QFileInfo(QString::fromStdString(options.default_path)).fileName();
  return QDir(QString::fromStdString(*folder)).filePath(name).toStdString();
}
#endif

}  // namespace

Plugin dialogs_plugin() {
  Plugin plugin;
  plugin.name = "dialog";
  plugin.initialize = [](const AppHandle& app) -> base::Status {
    std::weak_ptr<App> weak = app;
    DialogFacility facility;
    facility.message = [weak](const std::string& title, const std::string& message) {
      return on_ui<base::Done>(weak, [&]() -> base::Status {
        QMessageBox box(QMessageBox::Information, QString::fromStdString(title), QString::fromStdString(message),
                        QMessageBox::Ok, dialog_owner(weak));
        run_above_widgets(box);
        return base::done();
      });
    };
    facility.confirm = [weak](const std::string& title, const std::string& question) {
      return on_ui<bool>(weak, [&]() -> base::Result<bool> {
        QMessageBox box(QMessageBox::Question, QString::fromStdString(title), QString::fromStdString(question),
                        QMessageBox::Yes | QMessageBox::No, dialog_owner(weak));
        return run_above_widgets(box) == QMessageBox::Yes;
      });
    };
    facility.save_file = [weak](const FileDialogOptions& options) -> PathAnswer {
#ifdef VELORIN_TEST_HOOKS
      if (auto answer = test_save_answer(options)) return std::optional<std::string>(*answer);
#endif
      return on_ui<std::optional<std::string>>(weak, [&] { return file_dialog(weak, options, QFileDialog::AcceptSave); });
    };
    facility.open_file = [weak](const FileDialogOptions& options) {
      return on_ui<std::optional<std::string>>(weak, [&] { return file_dialog(weak, options, QFileDialog::AcceptOpen); });
    };
    install_dialogs(std::move(facility));
    return base::done();
  };
  plugin.on_exit = [] { install_dialogs({}); };
  return plugin;
}

}  // namespace velorin::desktop
