#include "desktop/qt/scheme_handler.h"

#include <QBuffer>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlScheme>

#include "desktop/page_server.h"

namespace velorin::desktop::qt {

void register_app_scheme() {
  QWebEngineUrlScheme scheme(APP_SCHEME);
  scheme.setSyntax(QWebEngineUrlScheme::Syntax::Host);
  scheme.setDefaultPort(QWebEngineUrlScheme::PortUnspecified);
  // Secure so pages get a secure context; CORS-enabled so module scripts and workers load. No local
  // access: an app page never reads file:// addresses.
  scheme.setFlags(QWebEngineUrlScheme::SecureScheme | QWebEngineUrlScheme::CorsEnabled);
  QWebEngineUrlScheme::registerScheme(scheme);
}

bool is_app_origin(const QUrl& url) { return url.scheme() == APP_SCHEME && url.host() == APP_HOST; }

QUrl app_url(const std::string& page) {
  QString path = QString::fromStdString(page);
  while (path.startsWith(QStringLiteral("//"))) path.remove(0, 1);  // never a host of its own
  if (!path.startsWith('/')) path.prepend('/');
  QUrl url;
  url.setScheme(APP_SCHEME);
  url.setHost(APP_HOST);
  url.setPath(QStringLiteral("/"));
  // Resolved like a link, so a query or fragment of the page key stays one.
  return url.resolved(QUrl(path));
}

AppSchemeHandler::AppSchemeHandler(const AssetSet* assets, QObject* parent)
    : QWebEngineUrlSchemeHandler(parent), assets_(assets) {}

void AppSchemeHandler::requestStarted(QWebEngineUrlRequestJob* job) {
  const QByteArray initiator = job->initiator().toString(QUrl::FullyEncoded).toUtf8();
  if (!admits_initiator(std::string_view(initiator.constData(), static_cast<std::size_t>(initiator.size())))) {
    job->fail(QWebEngineUrlRequestJob::RequestDenied);
    return;
  }
  const QUrl url = job->requestUrl();
  if (url.host() != APP_HOST) {
    job->fail(QWebEngineUrlRequestJob::UrlNotFound);
    return;
  }
  // The path as the page wrote it: percent-encoding is undone by the lookup itself.
  QByteArray path = url.path(QUrl::FullyEncoded).toUtf8();
  auto response = serve_page_request(*assets_, std::string_view(path.constData(), static_cast<std::size_t>(path.size())));
  if (!response) {
    job->fail(QWebEngineUrlRequestJob::UrlNotFound);
    return;
  }
  auto* buffer = new QBuffer(job);
  buffer->setData(QByteArray(response->bytes.data(), static_cast<qsizetype>(response->bytes.size())));
  buffer->open(QIODevice::ReadOnly);
  job->reply(QByteArray::fromStdString(response->content_type), buffer);
}

}  // namespace velorin::desktop::qt
