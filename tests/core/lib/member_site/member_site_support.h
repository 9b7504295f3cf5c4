#pragma once
// Shared by the member-site tests: a fake clock whose sleeps move it on, and helpers acting as the page.

#include <atomic>
#include <chrono>
#include <string>

#include "desktop/app.h"
#include "lib/member_site/member_site_clock.h"
#include "lib/member_site/web_address.h"
#include "net/hosts.h"

namespace velorin::testing {

struct FakeClock {
  std::atomic<long long> ms{1'000'000};
  std::atomic<long long> slept{0};

  MemberSiteClock clock() {
    return {[this] { return std::chrono::steady_clock::time_point(std::chrono::milliseconds(ms.load())); },
            [this](std::chrono::milliseconds pause) {
              ms += pause.count();
              slept += pause.count();
            },
            [this] { return std::chrono::system_clock::time_point(std::chrono::milliseconds(ms.load())); }};
  }
};

// The quoted value of `const NAME = "..."` in a filled page script.
inline std::string script_constant(const std::string& script, const std::string& name) {
  const std::string marker = "const " + name + " = \"";
  const auto at = script.find(marker);
  if (at == std::string::npos) return {};
  const auto start = at + marker.size();
  return script.substr(start, script.find('"', start) - start);
}

// A script's answer as the page's script world sends it: {"answer", "request"} and the given fields.
inline std::string answer_message(const std::string& answer, const std::string& request,
                                  const desktop::Json& fields = desktop::Json::object()) {
  desktop::Json message = {{"answer", answer}, {"request", request}};
  for (const auto& [key, value] : fields.items()) message[key] = value;
  return message.dump();
}

inline std::string member_page(const std::string& path) { return "https://" + std::string(net::MEMBER_SITE_HOST) + path; }

}  // namespace velorin::testing
