// ac-standin: publishes a car lapping into Assetto Corsa's three shared-memory pages at a rate, as the
// game does, so the real reader can be run and tested without it.
//
//   ac-standin [--rate HZ] [--seconds S] [--namespace NAME] [--as-game] [--not-live]
//              [--flip BYTES [--flip-seconds S]]
//
// --as-game runs the command again with the game's Windows executable path as its first argument,
// which is how the process list names a program under Wine, so the reader's process check passes.
// --not-live publishes a session that is not being driven (graphics status 0).
// --flip cuts the three pages to BYTES and writes them whole again over and over between frames (for the
// first S seconds with --flip-seconds), as a game that keeps re-creating them.
// SIGUSR1 freezes the packet ids (the pages keep being written, unchanged), a second SIGUSR1 lets them
// run on. It prints "ready <packet id>" once the first pages are published and runs until the time is
// up or it is stopped (SIGINT, SIGTERM); the pages are removed on the way out.

#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "ac_page_writer.h"
#include "block_flipper.h"
#include "platform/object_names.h"

namespace {

using namespace velorin;

constexpr const char* GAME_PATH = "C:\\Games\\assettocorsa\\acs.exe";

volatile std::sig_atomic_t stop_requested = 0;
volatile std::sig_atomic_t frozen = 0;
void request_stop(int) { stop_requested = 1; }
void toggle_freeze(int) { frozen = frozen == 0 ? 1 : 0; }

int usage(const char* problem) {
  std::fprintf(stderr, "ac-standin: %s\n", problem);
  std::fprintf(stderr, "usage: ac-standin [--rate HZ] [--seconds S] [--namespace NAME] [--as-game] [--not-live] "
               "[--flip BYTES [--flip-seconds S]]\n");
  return 2;
}

bool ends_with(const std::string& text, const std::string& tail) {
  return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  double rate = 100.0;
  double seconds = 0;  // 0: until stopped
  bool as_game = false;
  bool live = true;
  long flip = -1;            // cut size; -1: no flipping
  double flip_seconds = 0;   // 0: the whole run
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
    if (argument == "--as-game") as_game = true;
    else if (argument == "--not-live") live = false;
    else if (argument == "--rate" && value != nullptr) rate = std::atof(argv[++i]);
    else if (argument == "--seconds" && value != nullptr) seconds = std::atof(argv[++i]);
    else if (argument == "--namespace" && value != nullptr) platform::set_object_namespace(argv[++i]);
    else if (argument == "--flip" && value != nullptr) flip = std::atol(argv[++i]);
    else if (argument == "--flip-seconds" && value != nullptr) flip_seconds = std::atof(argv[++i]);
    else return usage(("unknown or incomplete argument: " + argument).c_str());
  }
  if (rate <= 0 || rate > 1000) return usage("--rate must be above 0 and at most 1000");

  if (as_game && !ends_with(argv[0], "acs.exe")) {
    std::vector<char*> arguments(argv, argv + argc);
    arguments[0] = const_cast<char*>(GAME_PATH);
    arguments.push_back(nullptr);
    ::execv("/proc/self/exe", arguments.data());
    std::perror("ac-standin: cannot run under the game's name");
    return 1;
  }

  std::signal(SIGINT, request_stop);
  std::signal(SIGTERM, request_stop);
  std::signal(SIGUSR1, toggle_freeze);

  std::string error;
  auto publisher = ac_standin::AcSharedMemoryPublisher::create(&error);
  if (!publisher) {
    std::fprintf(stderr, "ac-standin: cannot create the pages: %s\n", error.c_str());
    return 1;
  }
  ac_standin::AcPages pages = ac_standin::make_live_ac_pages();
  if (!live) pages.graphics.status = 0;
  const ac_standin::AcLapScenario lap;

  const auto period = std::chrono::duration<double>(1.0 / rate);
  const auto started = std::chrono::steady_clock::now();
  std::int32_t packet_id = 0;
  for (long frame = 0; stop_requested == 0; ++frame) {
    if (seconds > 0 && frame / rate >= seconds) break;
    if (frozen == 0) {
      ++packet_id;
      lap.write(pages, frame / rate, packet_id);
    }
    if (!publisher->publish(pages)) {
      std::fprintf(stderr, "ac-standin: cannot write the pages\n");
      return 1;
    }
    if (frame == 0) {
      std::printf("ready %d\n", packet_id);
      std::fflush(stdout);
    }
    const auto next_frame = started + std::chrono::duration_cast<std::chrono::steady_clock::duration>((frame + 1) * period);
    const bool flipping = flip >= 0 && (flip_seconds <= 0 || frame / rate < flip_seconds);
    const auto cut = static_cast<std::size_t>(flip < 0 ? 0 : flip);
    if (flipping && !standin::flip_block_until(
                        next_frame, [&] { return publisher->publish_with_page_sizes(pages, cut, cut, cut); },
                        [&] { return publisher->publish(pages); })) {
      std::fprintf(stderr, "ac-standin: cannot cut or rewrite the pages\n");
      return 1;
    }
    std::this_thread::sleep_until(next_frame);
  }
  return 0;
}
