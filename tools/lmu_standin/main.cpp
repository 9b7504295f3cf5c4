// lmu-standin: publishes a valid "LMU_Data" block into the named shared memory, as Le Mans Ultimate does
// with its plugins on, so the real reader and monitor can be run and tested without the game.
//
//   lmu-standin [--rate HZ] [--seconds S] [--frozen] [--set NAME=VALUE]... [--size BYTES]
//               [--namespace NAME] [--as-game] [--list-fields] [--flip BYTES [--flip-seconds S]]
//
// The clocks tick at --rate (60 by default) unless --frozen keeps every byte as it is; SIGUSR1 switches
// between ticking and frozen while it runs, as a game that pauses or hangs. --set writes any
// field by name (--list-fields prints them; "slot[N]." and "vehicle[N]." take N from 0 to 103) before the
// first frame. --size cuts the published block, for short-block cases. --flip cuts the block to BYTES
// and writes it whole again over and over between frames (for the first S seconds with --flip-seconds),
// as a game that keeps re-creating it. --as-game runs the command again with the game's Windows
// executable path as its first argument, which is how the process list names a program under Wine, so
// the running-game scan finds LMU. It prints "ready" once the first block is
// published and runs until the time is up or it is stopped (SIGINT, SIGTERM); the block is removed then.

#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <thread>
#include <vector>

#include "block_flipper.h"
#include "lmu_block_writer.h"
#include "platform/object_names.h"

namespace {

using namespace velorin;

constexpr const char* GAME_PATH = "C:\\Games\\Le Mans Ultimate\\Le Mans Ultimate.exe";
constexpr const char* GAME_EXECUTABLE = "Le Mans Ultimate.exe";

volatile std::sig_atomic_t stop_requested = 0;
volatile std::sig_atomic_t frozen_toggles = 0;
void request_stop(int) { stop_requested = 1; }
#ifdef SIGUSR1
// Tests freeze and thaw the block without a restart (POSIX only).
void toggle_frozen(int) { frozen_toggles = frozen_toggles + 1; }
#endif

int usage(const std::string& problem) {
  std::fprintf(stderr, "lmu-standin: %s\n", problem.c_str());
  std::fprintf(stderr,
               "usage: lmu-standin [--rate HZ] [--seconds S] [--frozen] [--set NAME=VALUE]... [--size BYTES] "
               "[--namespace NAME] [--as-game] [--list-fields] [--flip BYTES [--flip-seconds S]]\n");
  return 2;
}

bool ends_with(const std::string& text, const std::string& tail) {
  return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  double rate = 60.0;
  double seconds = 0;  // 0: until stopped
  bool frozen = false;
  bool as_game = false;
  long size = -1;
  long flip = -1;            // cut size; -1: no flipping
  double flip_seconds = 0;   // 0: the whole run
  std::vector<std::string> assignments;
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    auto next = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
    const char* value = nullptr;
    if (argument == "--frozen") frozen = true;
    else if (argument == "--as-game") as_game = true;
    else if (argument == "--list-fields") {
      for (const auto& name : lmu_standin::LmuBlockWriter::field_names()) std::printf("%s\n", name.c_str());
      return 0;
    } else if ((argument == "--rate" || argument == "--seconds" || argument == "--set" || argument == "--size" ||
                argument == "--namespace" || argument == "--flip" || argument == "--flip-seconds") &&
               (value = next()) != nullptr) {
      if (argument == "--rate") rate = std::atof(value);
      if (argument == "--seconds") seconds = std::atof(value);
      if (argument == "--set") assignments.emplace_back(value);
      if (argument == "--size") size = std::atol(value);
      if (argument == "--flip") flip = std::atol(value);
      if (argument == "--flip-seconds") flip_seconds = std::atof(value);
      if (argument == "--namespace") platform::set_object_namespace(value);
    } else {
      return usage("unknown or incomplete argument: " + argument);
    }
  }
  if (rate <= 0 || rate > 1000) return usage("--rate must be above 0 and at most 1000");
  if (size > static_cast<long>(lmu::LMU_BLOCK_SIZE)) return usage("--size must be at most the block's size");

  if (as_game && !ends_with(argv[0], GAME_EXECUTABLE)) {
    std::vector<char*> arguments(argv, argv + argc);
    arguments[0] = const_cast<char*>(GAME_PATH);
    arguments.push_back(nullptr);
    ::execv("/proc/self/exe", arguments.data());
    std::perror("lmu-standin: cannot run under the game's name");
    return 1;
  }

  lmu_standin::LmuBlockWriter writer;
  for (const auto& assignment : assignments) {
    try {
      writer.set_from_assignment(assignment);
    } catch (const std::exception& error) {
      return usage(error.what());
    }
  }

  std::signal(SIGINT, request_stop);
  std::signal(SIGTERM, request_stop);
#ifdef SIGUSR1
  std::signal(SIGUSR1, toggle_frozen);
#endif

  std::string error;
  auto publisher = lmu_standin::LmuSharedMemoryPublisher::create(&error);
  if (!publisher) {
    std::fprintf(stderr, "lmu-standin: cannot create the LMU block: %s\n", error.c_str());
    return 1;
  }

  const auto period = std::chrono::duration<double>(1.0 / rate);
  const auto started = std::chrono::steady_clock::now();
  for (long frame = 0; stop_requested == 0; ++frame) {
    if (seconds > 0 && frame / rate >= seconds) break;
    const bool frozen_now = (frozen_toggles % 2 == 1) != frozen;
    if (frame > 0 && !frozen_now) writer.advance(1.0 / rate);
    if (!publisher->publish(writer) || (size >= 0 && !publisher->truncate(static_cast<std::size_t>(size)))) {
      std::fprintf(stderr, "lmu-standin: cannot write the LMU block\n");
      return 1;
    }
    if (frame == 0) {
      std::printf("ready\n");
      std::fflush(stdout);
    }
    const auto next_frame = started + std::chrono::duration_cast<std::chrono::steady_clock::duration>((frame + 1) * period);
    const bool flipping = flip >= 0 && (flip_seconds <= 0 || frame / rate < flip_seconds);
    if (flipping && !standin::flip_block_until(
                        next_frame, [&] { return publisher->truncate(static_cast<std::size_t>(flip)); },
                        [&] { return publisher->publish(writer); })) {
      std::fprintf(stderr, "lmu-standin: cannot cut or rewrite the LMU block\n");
      return 1;
    }
    std::this_thread::sleep_until(next_frame);
  }
  return 0;
}
