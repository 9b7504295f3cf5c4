#pragma once
// Serves the embedded asset set on the application's origin (velorin://app). Only requests of the app
// origin itself or of no page at all are served, so no other page (an outside site, a sandboxed frame,
// a data document) can read or run the application's files.

#include <QWebEngineUrlSchemeHandler>

#include "desktop/asset_set.h"

namespace velorin::desktop::qt {

inline constexpr const char* APP_SCHEME = "velorin";
inline constexpr const char* APP_HOST = "app";

// Registers the scheme with the web engine; must run before the application object exists.
void register_app_scheme();

// Whether the address is a page of the application's own origin.
bool is_app_origin(const QUrl& url);
// The address of an asset key or page path ("/index.html", "overlay.html") on the application's origin.
QUrl app_url(const std::string& page);

class AppSchemeHandler : public QWebEngineUrlSchemeHandler {
  Q_OBJECT

 public:
  AppSchemeHandler(const AssetSet* assets, QObject* parent = nullptr);
  void requestStarted(QWebEngineUrlRequestJob* job) override;

 private:
  const AssetSet* assets_;
};

}  // namespace velorin::desktop::qt
