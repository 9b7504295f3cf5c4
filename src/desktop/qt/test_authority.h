#pragma once
// Test-hook builds only: remote windows accept a certificate that the engine refused when its chain
// comes from the test certificate authority in VELORIN_TEST_CA_FILE, and only then. A release build
// has none of this and refuses every certificate error.

class QWebEnginePage;

namespace velorin::desktop::qt {

void handle_certificate_errors(QWebEnginePage* page);

}  // namespace velorin::desktop::qt
