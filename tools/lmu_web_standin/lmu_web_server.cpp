/*
 * Answers HTTP requests on the loopback address from a table of prepared routes, which can also
 * delay, split or stall a response. One thread accepts connections and starts a thread running
 * serve for each; serve reads one request, looks up its path and plays the route. mutex_ guards
 * the routes, the recorded requests and the list of connection threads, and is not held while a
 * response is sent. The accept, wait and hold loops watch stopping_, which lets stop end and join
 * the threads.
 */
#include "lmu_web_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace velorin::lmu_web_standin {

namespace {

// The phrase is for human readers, and clients go by the number; a status not listed, such as the
// 400 for a bad table, goes out with the default.
const char* reason(int status) {
  switch (status) {
    case 200: return "OK";
    case 302: return "Found";
    case 404: return "Not Found";
    case 500: return "Internal Server Error";
    case 503: return "Service Unavailable";
    default: return "Status";
  }
}

std::string read_whole_file(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) throw std::runtime_error("cannot read " + path.string());
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// Repeats until everything is handed over, since send may take just part of it. MSG_NOSIGNAL turns
// a client that has left into a false result instead of a SIGPIPE that would end the process.
bool send_all(int connection, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t sent = ::send(connection, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
  return true;
}

}  // namespace

// Builds the whole table before returning it, so a wrong type or unreadable file throws and yields
// no partial table. When a route names several body sources, the last one handled below wins:
// body, body_file, padded_bytes, nested_depth.
std::vector<std::pair<std::string, Route>> routes_from_json(const nlohmann::json& table,
                                                            const std::filesystem::path& base_dir) {
  if (!table.is_object()) throw std::runtime_error("the routes must be a JSON object");
  std::vector<std::pair<std::string, Route>> routes;
  for (const auto& [path, options] : table.items()) {
    if (!options.is_object()) throw std::runtime_error("route " + path + " must be an object");
    Route route;
    route.status = options.value("status", 200);
    route.content_type = options.value("content_type", route.content_type);
    route.location = options.value("location", std::string());
    if (options.contains("body")) route.body = options["body"].get<std::string>();
    if (options.contains("body_file")) route.body = read_whole_file(base_dir / options["body_file"].get<std::string>());
    if (options.contains("padded_bytes")) {
      const auto size = options["padded_bytes"].get<std::size_t>();
      // Makes an empty JSON array of exactly the asked size: 5 gives a bracket, three spaces and a
      // bracket. Below 2 there is no room for the pair, so 1 gives a lone bracket and 0 an empty
      // body.
      route.body = size < 2 ? std::string(size, '[') : "[" + std::string(size - 2, ' ') + "]";
    }
    if (options.contains("nested_depth")) {
      const auto depth = options["nested_depth"].get<std::size_t>();
      // Depth 3 gives "[[[]]]", so the body is twice the depth in bytes.
      route.body = std::string(depth, '[') + std::string(depth, ']');
    }
    // At least 1, because serve divides the body size by it.
    route.pieces = std::max(1, options.value("pieces", 1));
    route.piece_delay_ms = options.value("piece_delay_ms", 0);
    route.delay_ms = options.value("delay_ms", 0);
    route.stall_head = options.value("stall_head", false);
    route.stall_body = options.value("stall_body", false);
    routes.emplace_back(path, std::move(route));
  }
  return routes;
}

// Once this returns, the socket is listening and port_ is known, so a client can connect at once.
// Any failure to create, bind or listen throws before a thread exists.
LmuWebServer::LmuWebServer(std::vector<std::pair<std::string, Route>> routes, std::uint16_t port,
                           std::filesystem::path base_dir, RequestLog log)
    : base_dir_(std::move(base_dir)), log_(std::move(log)), routes_(std::move(routes)) {
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listener_ < 0) throw std::runtime_error(std::string("socket: ") + std::strerror(errno));
  const int yes = 1;
  ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listener_, 64) != 0) {
    // Saved before close, which may overwrite errno.
    const std::string why = std::strerror(errno);
    ::close(listener_);
    throw std::runtime_error("cannot listen on 127.0.0.1:" + std::to_string(port) + ": " + why);
  }
  // With port 0 the system picks a free port, so the real one is read back from the socket.
  socklen_t length = sizeof address;
  ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
  port_ = ntohs(address.sin_port);
  // Started last, because the loop uses listener_ straight away.
  acceptor_ = std::thread([this] { accept_loop(); });
}

LmuWebServer::~LmuWebServer() { stop(); }

void LmuWebServer::stop() {
  // The first call does the work; later ones, including the destructor's after an explicit stop,
  // return at once.
  if (stopping_.exchange(true)) return;
  // The acceptor is joined before the listener is closed and the list is taken, so nobody polls a
  // closed descriptor and no connection thread is added afterwards.
  if (acceptor_.joinable()) acceptor_.join();
  ::close(listener_);
  std::vector<std::thread> connections;
  {
    std::lock_guard lock(mutex_);
    // The threads are moved out and joined without the lock: a connection thread may still need
    // mutex_ to finish, and joining it while holding the lock would deadlock.
    connections.swap(connections_);
  }
  for (auto& connection : connections) connection.join();
}

// Replaces the table as a whole. A response already under way keeps the copy of its route that
// route_for returned.
void LmuWebServer::set_routes(std::vector<std::pair<std::string, Route>> routes) {
  std::lock_guard lock(mutex_);
  routes_ = std::move(routes);
}

std::vector<std::string> LmuWebServer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

// An exact path wins over "*" wherever the two stand in the table, and without either the answer
// is a 404. Returning a copy lets the caller send slowly without holding the lock or depending on
// routes_ staying unchanged.
Route LmuWebServer::route_for(const std::string& path) const {
  std::lock_guard lock(mutex_);
  const Route* fallback = nullptr;
  for (const auto& [key, route] : routes_) {
    if (key == path) return route;
    if (key == "*") fallback = &route;
  }
  if (fallback) return *fallback;
  Route missing;
  missing.status = 404;
  missing.body = R"({"error":"no such route"})";
  return missing;
}

void LmuWebServer::accept_loop() {
  while (!stopping_) {
    pollfd ready{listener_, POLLIN, 0};
    // The 50 ms limit lets the loop notice stopping_ even when nobody connects.
    if (::poll(&ready, 1, 50) <= 0) continue;
    const int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (connection < 0) continue;
    // Taken before the thread is started and stored, so a very fast connection may wait here for
    // mutex_ until its entry is in the list.
    std::lock_guard lock(mutex_);
    connections_.emplace_back([this, connection] {
      serve(connection);
      ::close(connection);
    });
  }
}

// Handles one request and returns; the caller in accept_loop closes the connection, so an early
// return here needs no cleanup.
void LmuWebServer::serve(int connection) {
  // Waits that end early when the server stops; false then.
  auto wait_ms = [this](int ms) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    // Sleeps in steps of 5 ms, so even a long delay ends soon after stop is called.
    while (std::chrono::steady_clock::now() < until) {
      if (stopping_) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return !stopping_.load();
  };
  // Holds the connection until the client leaves or the server stops.
  auto hold = [&] {
    char sink[512];
    while (!stopping_) {
      pollfd ready{connection, POLLIN, 0};
      // Incoming bytes are read and dropped; a result of 0 means the client closed its side, and a
      // negative one that the connection failed.
      if (::poll(&ready, 1, 50) > 0 && ::recv(connection, sink, sizeof sink, 0) <= 0) return;
    }
  };

  std::string request;
  std::size_t head_end = std::string::npos;
  while (head_end == std::string::npos) {
    // Gives up on a head that has passed 64 KiB without a blank line, which bounds the memory one
    // connection can use here.
    if (stopping_ || request.size() > 65536) return;
    pollfd ready{connection, POLLIN, 0};
    if (::poll(&ready, 1, 50) <= 0) continue;
    char buffer[4096];
    const ssize_t got = ::recv(connection, buffer, sizeof buffer, 0);
    if (got <= 0) return;
    request.append(buffer, static_cast<std::size_t>(got));
    head_end = request.find("\r\n\r\n");
  }
  const std::string line = request.substr(0, request.find("\r\n"));
  const std::size_t first_space = line.find(' ');
  const std::size_t second_space = line.find(' ', first_space + 1);
  if (first_space == std::string::npos || second_space == std::string::npos) return;
  const std::string method = line.substr(0, first_space);
  std::string path = line.substr(first_space + 1, second_space - first_space - 1);
  // The query is dropped, so "/a?x=1" is recorded and looked up as "/a"; without a question mark
  // the path stays whole.
  path = path.substr(0, path.find('?'));
  {
    // Recorded before the answer is sent, so a client that has its response will find its request
    // in requests().
    std::lock_guard lock(mutex_);
    requests_.push_back(path);
  }
  // Called without the lock on this connection's thread, so calls may overlap and the callback
  // must cope with that.
  if (log_) log_(method, path);

  // Handled before the lookup, so no route in the table can replace this path for POST.
  if (method == "POST" && path == "/standin/routes") {
    std::string lower_head = request.substr(0, head_end);
    // Header names are case-insensitive, so the search runs on a lowered copy of the head; the
    // body is left as it came.
    std::transform(lower_head.begin(), lower_head.end(), lower_head.begin(), [](unsigned char c) { return std::tolower(c); });
    std::size_t length = 0;
    if (const auto at = lower_head.find("content-length:"); at != std::string::npos) {
      length = std::stoul(lower_head.substr(at + 15));
    }
    // The reads for the head may already have brought in part of the body, which starts after the
    // four bytes of the blank line.
    std::string body = request.substr(head_end + 4);
    while (body.size() < length && !stopping_) {
      char buffer[4096];
      const ssize_t got = ::recv(connection, buffer, sizeof buffer, 0);
      if (got <= 0) return;
      body.append(buffer, static_cast<std::size_t>(got));
    }
    std::string answer = "ok";
    int status = 200;
    try {
      // The new table is parsed and built in full before set_routes runs, so a faulty one leaves
      // the old routes in force and the client gets the error text.
      set_routes(routes_from_json(nlohmann::json::parse(body), base_dir_));
    } catch (const std::exception& error) {
      status = 400;
      answer = error.what();
    }
    send_all(connection, "HTTP/1.1 " + std::to_string(status) + " " + reason(status) +
                             "\r\nContent-Type: text/plain\r\nConnection: close\r\nContent-Length: " +
                             std::to_string(answer.size()) + "\r\n\r\n" + answer);
    return;
  }

  const Route route = route_for(path);
  // The request has been read, but not a byte of the response goes out, which lets a client's
  // response timeout be tried.
  if (route.stall_head) return hold();
  if (route.delay_ms > 0 && !wait_ms(route.delay_ms)) return;
  const std::string head = "HTTP/1.1 " + std::to_string(route.status) + " " + reason(route.status) +
                           "\r\nContent-Type: " + route.content_type +
                           (route.location.empty() ? "" : "\r\nLocation: " + route.location) +
                           "\r\nConnection: close\r\nContent-Length: " + std::to_string(route.body.size()) + "\r\n\r\n";
  if (!send_all(connection, head)) return;
  if (route.stall_body) {
    // The head has announced the full length, so after half of the body, 5 bytes of 10, the client
    // keeps waiting for the rest.
    send_all(connection, std::string_view(route.body).substr(0, route.body.size() / 2));
    return hold();
  }
  // Rounded up so that no more than pieces parts are sent: 10 bytes in 4 pieces gives 3, 3, 3 and
  // 1. An empty body gives 0, but then the loop does not run.
  const std::size_t piece = (route.body.size() + static_cast<std::size_t>(route.pieces) - 1) / static_cast<std::size_t>(route.pieces);
  for (std::size_t at = 0; at < route.body.size(); at += piece) {
    // The pause falls between pieces, so the first follows the head without delay.
    if (at > 0 && route.piece_delay_ms > 0 && !wait_ms(route.piece_delay_ms)) return;
    if (!send_all(connection, std::string_view(route.body).substr(at, piece))) return;
  }
  ::shutdown(connection, SHUT_WR);
  // Sending is already shut down; reading on until the client leaves avoids closing with unread
  // input, which can reset the connection and cost the client the end of the response.
  hold();
}

}  // namespace velorin::lmu_web_standin
