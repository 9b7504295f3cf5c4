/*
 * Decides where downloads are saved and which file a page's file input receives, asking the user
 * in both cases. A download request runs through save_path_for, and the chosen path is set on the
 * request before it is accepted; without a path it is cancelled. A dialog that fails is logged and
 * then treated like one the user cancelled.
 */
#include "desktop/qt/page_files.h"

#include <QDir>
#include <QFileInfo>
#include <QObject>
#include <QWebEngineDownloadRequest>
#include <QWebEngineProfile>

#include "desktop/dialogs.h"
#include "logging/log.h"
#include "platform/environment.h"

namespace velorin::desktop::qt {
namespace {

#ifdef VELORIN_TEST_HOOKS
// Test hooks: VELORIN_TEST_SAVE_FOLDER saves every download there under its own name, and
// VELORIN_TEST_CHOOSE_FILE answers every file input with that file.
std::optional<std::string> test_hook(const char* name) {
  auto value = platform::environment_variable(name);
  if (!value || value->empty()) return std::nullopt;
  return value;
}
#endif

// Where the user wants the download, or nothing (cancelled, or no dialog to ask with).
std::optional<QString> save_path_for(const QWebEngineDownloadRequest& download) {
  // fileName() drops any folder part, so "a/b/report.txt" is offered as "report.txt" inside the
  // download directory.
  const QString suggested = QFileInfo(download.suggestedFileName()).fileName();
#ifdef VELORIN_TEST_HOOKS
  if (auto folder = test_hook("VELORIN_TEST_SAVE_FOLDER")) return QDir(QString::fromStdString(*folder)).filePath(suggested);
#endif
  FileDialogOptions options;
  options.title = "Save file";
  options.default_path = QDir(download.downloadDirectory()).filePath(suggested).toStdString();
  auto chosen = save_file_dialog(options);
  if (!chosen) {
    (void)logging::write_log("WARN", "A download could not ask where to save it: " + chosen.error());
    return std::nullopt;
  }
  // Two layers: the outer result tells whether the dialog worked, the inner optional whether the
  // user chose a path.
  if (!*chosen) return std::nullopt;
  return QString::fromStdString(**chosen);
}

}  // namespace

void handle_downloads(QWebEngineProfile* profile) {
  QObject::connect(profile, &QWebEngineProfile::downloadRequested, profile, [](QWebEngineDownloadRequest* download) {
    auto path = save_path_for(*download);
    if (!path) {
      download->cancel();
      return;
    }
    // Qt takes folder and name separately, and only before accept().
    const QFileInfo target(*path);
    download->setDownloadDirectory(target.absolutePath());
    download->setDownloadFileName(target.fileName());
    // The download is also the connection's context, so the captured pointer is not used after the
    // object is gone. A download cancelled above never gets here and logs nothing.
    QObject::connect(download, &QWebEngineDownloadRequest::isFinishedChanged, download, [download] {
      if (download->state() != QWebEngineDownloadRequest::DownloadCompleted) {
        (void)logging::write_log("WARN", "A download did not complete: " + download->interruptReasonString().toStdString());
      }
    });
    download->accept();
  });
}

QStringList choose_page_files(QWebEnginePage::FileSelectionMode /*mode*/, const QStringList& /*accepted_types*/) {
#ifdef VELORIN_TEST_HOOKS
  if (auto file = test_hook("VELORIN_TEST_CHOOSE_FILE")) return {QString::fromStdString(*file)};
#endif
  FileDialogOptions options;
  options.title = "Open file";
  auto chosen = open_file_dialog(options);
  if (!chosen) {
    (void)logging::write_log("WARN", "A page's file input could not open a dialog: " + chosen.error());
    return {};
  }
  // An empty list tells the page that nothing was chosen; otherwise it holds one path.
  if (!*chosen) return {};
  return {QString::fromStdString(**chosen)};
}

}  // namespace velorin::desktop::qt
