// libFuzzer over the member-site answers: the input is an answer address's query (and, cut at its first
// newline, a whole address) handed to the three windows' navigation handlers while a read of every kind
// waits, plus the public calendar body read as a 200 answer.

#include <cstddef>
#include <cstdint>
#include <string>

#include "lib/member_site/member_site_windows.h"
#include "lib/member_site/public_schedule.h"
#include "net/hosts.h"
#include "support/fake_desktop.h"

namespace {

using namespace velorin;

struct Windows {
  std::shared_ptr<testing::FakeApp> app = testing::FakeApp::empty();
  Windows() {
    (void)build_ownership_window(app);
    (void)build_race_guide_window(app);
    (void)build_public_planner_window(app);
    page_results().open_read("tracks-1", "tracks-1", std::string(net::MEMBER_SITE_HOST));
    page_results().open_read("raceguide", "n", std::string(net::MEMBER_SITE_HOST));
    page_results().open_read("weekplanner", "n", std::string(net::MAKER_HOST));
    app->play_navigation("raceguide-public", "https://" + std::string(net::MAKER_HOST) + "/");
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Windows windows;
  const std::string input(reinterpret_cast<const char*>(data), size);
  const std::string answer = "https://" + std::string(net::ANSWER_HOST);
  const std::string first_line = input.substr(0, input.find('\n'));
  for (const std::string& url : {answer + "/ownership?kind=tracks-1&" + input, answer + "/raceguide?request=n&" + input,
                                 answer + "/weekplanner?request=n&" + input, first_line}) {
    (void)intercept_ownership_answer(windows.app, "iracing-ownership", url);
    (void)intercept_race_guide_answer(windows.app, "iracing-raceguide", url);
    (void)intercept_week_planner_answer(windows.app, "raceguide-public", url);
  }
  (void)take_page_result("tracks-1");
  (void)take_page_error("tracks-1");
  clear_page_result("raceguide");
  clear_page_result("weekplanner");

  net::HttpResponse response;
  response.status = 200;
  response.body = input;
  (void)read_public_schedule(response);
  return 0;
}
