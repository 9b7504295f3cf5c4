#include "support/https_standin_process.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <random>

#include "platform/environment.h"
#include "support/test_env.h"

namespace velorin::testing {

HttpsStandInProcess::HttpsStandInProcess(const std::string& routes_json, const std::string& host) {
  if (std::system("command -v python3 openssl >/dev/null 2>&1") != 0) return;
  std::random_device random;
  folder_ = std::filesystem::temp_directory_path() / ("velorin-standin-" + std::to_string(random()));
  std::filesystem::create_directories(folder_);
  const auto routes = folder_ / "routes.json";
  std::ofstream(routes) << routes_json;
  const std::string script = (source_dir() / "tools" / "https_standin" / "https_standin.py").string();
  const std::string routes_text = routes.string();
  const std::string folder_text = folder_.string();

  int pipe_ends[2];
  if (pipe(pipe_ends) != 0) return;
  child_ = fork();
  if (child_ == 0) {
    dup2(pipe_ends[1], STDOUT_FILENO);
    close(pipe_ends[0]);
    close(pipe_ends[1]);
    execlp("python3", "python3", script.c_str(), "--routes", routes_text.c_str(), "--folder", folder_text.c_str(),
           "--host", host.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  close(pipe_ends[1]);
  output_ = pipe_ends[0];
  if (child_ < 0) return;

  // The first line is {"port": n, "ca": path}.
  std::string line;
  char c = 0;
  while (read(output_, &c, 1) == 1 && c != '\n') line.push_back(c);
  const auto key = line.find("\"port\": ");
  if (key == std::string::npos) return;
  port_ = std::atoi(line.c_str() + key + 8);
  platform::set_environment_variable("VELORIN_TEST_CA_FILE", (folder_ / "ca.pem").string());
  platform::set_environment_variable("VELORIN_TEST_CONNECT_TO", host + ":443:127.0.0.1:" + std::to_string(port_));
}

HttpsStandInProcess::~HttpsStandInProcess() {
  if (port_ > 0) {
    platform::unset_environment_variable("VELORIN_TEST_CA_FILE");
    platform::unset_environment_variable("VELORIN_TEST_CONNECT_TO");
  }
  if (child_ > 0) {
    kill(child_, SIGTERM);
    int status = 0;
    waitpid(child_, &status, 0);
  }
  if (output_ >= 0) close(output_);
  if (!folder_.empty()) {
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }
}

}  // namespace velorin::testing
