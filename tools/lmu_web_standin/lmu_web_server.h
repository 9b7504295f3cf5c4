#pragma once
// A small local HTTP/1.1 server that stands in for Le Mans Ultimate's local web interface: it answers
// the game's routes from fixture files and, on request, misbehaves the ways a real interface can (an
// error status, a late or missing answer, a body that stalls, an oversized or deeply nested body).
// It listens on 127.0.0.1 only, on a port of the system's choosing unless one is given.
//
// Routes are a JSON object keyed by the request path without its query ("/rest/sessions/getTracksAll");
// the key "*" answers every other path (404 when it is absent). A route may hold:
//   status        HTTP status (default 200)
//   content_type  default "application/json"
//   location      a Location header (for a redirect status)
//   body          the body text, or body_file: a file read when the route is set (relative to `base_dir`)
//   padded_bytes  a body of exactly this many bytes: "[", spaces, "]" (a valid empty list from 2 bytes)
//   nested_depth  a body of this many "[" followed by as many "]"
//   pieces        send the body in this many writes, pausing piece_delay_ms between them
//   delay_ms      wait before the status line
//   stall_head    true: accept the connection and never answer
//   stall_body    true: send the head and half of the body, then nothing until the client goes
// POST /standin/routes with a routes object replaces the table while the server runs.
//
// Thread contract: one accept thread and one thread per connection; the route table is behind a mutex
// and copied per request. stop() (or the destructor) ends every thread, stalled ones included.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

namespace velorin::lmu_web_standin {

struct Route {
  int status = 200;
  std::string content_type = "application/json";
  std::string location;
  std::string body;
  int pieces = 1;
  int piece_delay_ms = 0;
  int delay_ms = 0;
  bool stall_head = false;
  bool stall_body = false;
};

// The routes of a JSON table; body_file paths are read from `base_dir`. Throws std::runtime_error on a
// malformed table or a missing file.
std::vector<std::pair<std::string, Route>> routes_from_json(const nlohmann::json& table,
                                                            const std::filesystem::path& base_dir);

class LmuWebServer {
 public:
  using RequestLog = std::function<void(const std::string& method, const std::string& path)>;

  // Binds 127.0.0.1:`port` (0: any free port) and starts serving. Throws std::runtime_error when it cannot.
  explicit LmuWebServer(std::vector<std::pair<std::string, Route>> routes, std::uint16_t port = 0,
                        std::filesystem::path base_dir = {}, RequestLog log = {});
  ~LmuWebServer();
  LmuWebServer(const LmuWebServer&) = delete;
  LmuWebServer& operator=(const LmuWebServer&) = delete;

  std::uint16_t port() const { return port_; }
  void set_routes(std::vector<std::pair<std::string, Route>> routes);
  // Paths asked so far, in order.
  std::vector<std::string> requests() const;
  void stop();

 private:
  void accept_loop();
  void serve(int connection);
  Route route_for(const std::string& path) const;

  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::filesystem::path base_dir_;
  RequestLog log_;
  std::atomic<bool> stopping_{false};
  mutable std::mutex mutex_;
  std::vector<std::pair<std::string, Route>> routes_;
  std::vector<std::string> requests_;
  std::vector<std::thread> connections_;
  std::thread acceptor_;
};

}  // namespace velorin::lmu_web_standin
