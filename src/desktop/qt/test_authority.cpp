/*
 * Answers the engine's certificate errors for a page. Without VELORIN_TEST_HOOKS the handler
 * rejects each one; with it, the handler first has OpenSSL check the reported chain against the
 * certificate in VELORIN_TEST_CA_FILE, and accepts only if chain and host name both pass. Variable
 * and file are read anew for every error, so nothing is kept between calls.
 */
#include "desktop/qt/test_authority.h"

#include <QWebEngineCertificateError>
#include <QWebEnginePage>

#ifdef VELORIN_TEST_HOOKS
#include <QFile>
#include <QSslCertificate>

#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include "logging/log.h"
#include "platform/environment.h"
#endif

namespace velorin::desktop::qt {
namespace {

#ifdef VELORIN_TEST_HOOKS
X509* x509_from_der(const QByteArray& der) {
  // d2i_X509 moves the pointer it is given, hence the local copy. The caller owns the result, null
  // when the DER does not parse.
  const auto* bytes = reinterpret_cast<const unsigned char*>(der.constData());
  return d2i_X509(nullptr, &bytes, der.size());
}

// Whether the chain verifies against the test authority alone, for the host.
bool issued_by_test_authority(const QList<QSslCertificate>& chain, const QString& host) {
  auto ca_path = platform::environment_variable("VELORIN_TEST_CA_FILE");
  if (!ca_path || chain.isEmpty()) return false;
  QFile file(QString::fromStdString(*ca_path));
  if (!file.open(QIODevice::ReadOnly)) return false;
  const QByteArray pem = file.readAll();
  BIO* bio = BIO_new_mem_buf(pem.constData(), static_cast<int>(pem.size()));
  X509* authority = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  X509* leaf = x509_from_der(chain.front().toDer());
  X509_STORE* store = X509_STORE_new();
  STACK_OF(X509)* intermediates = sk_X509_new_null();
  X509_STORE_CTX* context = X509_STORE_CTX_new();
  bool verified = false;
  if (authority && leaf && store && intermediates && context && X509_STORE_add_cert(store, authority) == 1) {
    // Entry 0 is the leaf, so a chain of three pushes entries 1 and 2. These only help build a
    // path; the authority in the store stays the one trust anchor.
    for (qsizetype i = 1; i < chain.size(); ++i) {
      if (X509* middle = x509_from_der(chain[i].toDer())) sk_X509_push(intermediates, middle);
    }
    const QByteArray name = host.toUtf8();
    verified = X509_STORE_CTX_init(context, store, leaf, intermediates) == 1 && X509_verify_cert(context) == 1 &&
               X509_check_host(leaf, name.constData(), static_cast<std::size_t>(name.size()), 0, nullptr) == 1;
  }
  // X509_STORE_add_cert took its own reference, so authority still needs its own release. These
  // functions accept null, so a failed parse above can end here too.
  X509_STORE_CTX_free(context);
  sk_X509_pop_free(intermediates, X509_free);
  X509_STORE_free(store);
  X509_free(leaf);
  X509_free(authority);
  return verified;
}
#endif

}  // namespace

void handle_certificate_errors(QWebEnginePage* page) {
  QObject::connect(page, &QWebEnginePage::certificateError, page, [](QWebEngineCertificateError error) {
#ifdef VELORIN_TEST_HOOKS
    if (issued_by_test_authority(error.certificateChain(), error.url().host())) {
      error.acceptCertificate();
      return;
    }
    (void)logging::write_log("WARN", "refused a certificate for " + error.url().host().toStdString() + ": " +
                                        error.description().toStdString());
#endif
    error.rejectCertificate();
  });
}

}  // namespace velorin::desktop::qt
