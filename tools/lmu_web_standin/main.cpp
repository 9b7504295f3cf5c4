// lmu-web-standin: serves the LMU web interface's routes from a routes file until it is stopped.
//   lmu-web-standin --routes <file.json> [--port <n>]
// The first line on standard output is {"port": n}; then one line {"method", "path"} per request.

#include <csignal>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>

#include "lmu_web_server.h"

namespace {

volatile std::sig_atomic_t stop_requested = 0;

}  // namespace

int main(int argc, char** argv) {
  std::string routes_path;
  unsigned port = 0;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string option = argv[i];
    if (option == "--routes") routes_path = argv[i + 1];
    else if (option == "--port") port = static_cast<unsigned>(std::stoul(argv[i + 1]));
  }
  if (routes_path.empty() || port > 65535) {
    std::cerr << "usage: lmu-web-standin --routes <file.json> [--port <n>]\n";
    return 2;
  }
  std::signal(SIGTERM, [](int) { stop_requested = 1; });
  std::signal(SIGINT, [](int) { stop_requested = 1; });
  try {
    std::ifstream file(routes_path);
    const auto table = nlohmann::json::parse(file);
    const auto base_dir = std::filesystem::path(routes_path).parent_path();
    std::mutex output;
    velorin::lmu_web_standin::LmuWebServer server(
        velorin::lmu_web_standin::routes_from_json(table, base_dir), static_cast<std::uint16_t>(port), base_dir,
        [&output](const std::string& method, const std::string& path) {
          std::lock_guard lock(output);
          std::cout << nlohmann::json{{"method", method}, {"path", path}}.dump() << std::endl;
        });
    {
      std::lock_guard lock(output);
      std::cout << nlohmann::json{{"port", server.port()}}.dump() << std::endl;
    }
    while (!stop_requested) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    server.stop();
  } catch (const std::exception& error) {
    std::cerr << "lmu-web-standin: " << error.what() << "\n";
    return 1;
  }
  return 0;
}
