#pragma once
// Files the pages hand to the user and take from the user: downloads (a Blob link with `download`) are
// saved where the user chooses in the save dialog, never dropped unseen; `input type=file` is answered by
// the framework's open dialog. Test-hook builds let a test answer both without a dialog.

#include <QStringList>
#include <QWebEnginePage>

class QWebEngineProfile;

namespace velorin::desktop::qt {

// On the UI thread, once, for the profile every window shares.
void handle_downloads(QWebEngineProfile* profile);

// The files chosen for a page's file input (empty when the user cancelled).
QStringList choose_page_files(QWebEnginePage::FileSelectionMode mode, const QStringList& accepted_types);

}  // namespace velorin::desktop::qt
