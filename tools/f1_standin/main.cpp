// f1-standin: sends a generated F1 race session as UDP datagrams to 127.0.0.1, as the game does, so the
// real intake can be run and tested without it.
//
//   f1-standin [--port P] [--rate HZ] [--format 2025|2026] [--scenario laps|pause|session-end]
//              [--seconds S] [--player IDX] [--cars N] [--name TEXT] [--speed KMH] [--gear N]
//              [--session-uid N] [--end-after S]
//
// It prints "ready <port>" once the socket is open and runs until the seconds are done, the session-end
// scenario has sent its event, or it is stopped (SIGINT, SIGTERM). --speed and --gear hold the player's
// speed and gear fixed so that a check can look for exact values.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "f1_session_scenario.h"

namespace {

using namespace velorin;

volatile std::sig_atomic_t stop_requested = 0;
void request_stop(int) { stop_requested = 1; }

int usage(const std::string& problem) {
  std::fprintf(stderr, "f1-standin: %s\n", problem.c_str());
  std::fprintf(stderr,
               "usage: f1-standin [--port P] [--rate HZ] [--format 2025|2026] [--scenario laps|pause|session-end] "
               "[--seconds S] [--player IDX] [--cars N] [--name TEXT] [--speed KMH] [--gear N] [--session-uid N] "
               "[--end-after S]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  f1_standin::SessionOptions session;
  long port = 20777;
  double seconds = 0;  // 0: until stopped
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    if (i + 1 >= argc) return usage("unknown or incomplete argument: " + argument);
    const std::string value = argv[++i];
    if (argument == "--port") port = std::atol(value.c_str());
    else if (argument == "--rate") session.rate = std::atof(value.c_str());
    else if (argument == "--format") session.format = static_cast<std::uint16_t>(std::atoi(value.c_str()));
    else if (argument == "--seconds") seconds = std::atof(value.c_str());
    else if (argument == "--player") session.player = static_cast<std::uint8_t>(std::atoi(value.c_str()));
    else if (argument == "--cars") session.cars = std::atoi(value.c_str());
    else if (argument == "--name") session.player_name = value;
    else if (argument == "--speed") session.hold_speed_kmh = std::atof(value.c_str());
    else if (argument == "--gear") session.hold_gear = std::atoi(value.c_str());
    else if (argument == "--session-uid") session.session_uid = std::strtoull(value.c_str(), nullptr, 0);
    else if (argument == "--end-after") session.end_after_seconds = std::atof(value.c_str());
    else if (argument == "--scenario") {
      if (value == "laps") session.scenario = f1_standin::ScenarioKind::laps;
      else if (value == "pause") session.scenario = f1_standin::ScenarioKind::pause;
      else if (value == "session-end") session.scenario = f1_standin::ScenarioKind::session_end;
      else return usage("--scenario must be laps, pause or session-end");
    } else {
      return usage("unknown argument: " + argument);
    }
  }
  if (port < 1 || port > 65535) return usage("--port must be 1 to 65535");
  if (session.rate <= 0 || session.rate > 1000) return usage("--rate must be above 0 and at most 1000");
  if (session.format != 2025 && session.format != 2026) return usage("--format must be 2025 or 2026");
  if (session.player >= f1_standin::f1_car_count(session.format)) return usage("--player is beyond the format's cars");

  std::signal(SIGINT, request_stop);
  std::signal(SIGTERM, request_stop);

  const int sender = ::socket(AF_INET, SOCK_DGRAM, 0);
  if (sender < 0) {
    std::fprintf(stderr, "f1-standin: cannot open a UDP socket: %s\n", std::strerror(errno));
    return 1;
  }
  sockaddr_in target{};
  target.sin_family = AF_INET;
  target.sin_port = htons(static_cast<std::uint16_t>(port));
  target.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::printf("ready %ld\n", port);
  std::fflush(stdout);

  const f1_standin::F1SessionScenario scenario(session);
  const auto period = std::chrono::duration<double>(1.0 / session.rate);
  const auto started = std::chrono::steady_clock::now();
  for (std::uint32_t frame = 0; stop_requested == 0 && !scenario.finished(frame); ++frame) {
    if (seconds > 0 && frame / session.rate >= seconds) break;
    for (const auto& datagram : scenario.frame_datagrams(frame)) {
      // Nobody listening is normal for a game; a refused send is not an error here.
      (void)::sendto(sender, datagram.bytes().data(), datagram.size(), 0, reinterpret_cast<const sockaddr*>(&target),
                     sizeof target);
    }
    std::this_thread::sleep_until(started + (frame + 1) * period);
  }
  ::close(sender);
  return 0;
}
