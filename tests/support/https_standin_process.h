#pragma once
// The HTTPS stand-in of tools/https_standin as a child process of a core test: it serves the given routes
// under `host` with an authority made for the test, and while it lives the test hooks of the HTTP client
// (VELORIN_TEST_CA_FILE, VELORIN_TEST_CONNECT_TO) send that host's requests to it.
//
// Thread contract: built, used and destroyed on the test's own thread.

#include <filesystem>
#include <string>
#include <sys/types.h>

namespace velorin::testing {

class HttpsStandInProcess {
 public:
  // routes_json: the routes file the stand-in reads (see its own description of route options).
  HttpsStandInProcess(const std::string& routes_json, const std::string& host);
  ~HttpsStandInProcess();
  HttpsStandInProcess(const HttpsStandInProcess&) = delete;
  HttpsStandInProcess& operator=(const HttpsStandInProcess&) = delete;

  // False when python3 or openssl is missing or the stand-in did not come up.
  bool running() const { return port_ > 0; }
  int port() const { return port_; }

 private:
  std::filesystem::path folder_;
  pid_t child_ = -1;
  int output_ = -1;
  int port_ = 0;
};

}  // namespace velorin::testing
