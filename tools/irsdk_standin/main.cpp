// irsdk-standin: publishes a generated race into the SDK shared memory and signals the data-valid event
// once per frame, as the simulator does, so the real readers can be run and tested without it.
//
//   irsdk-standin [--rate HZ] [--seconds S | --frames N] [--cars N] [--player IDX] [--start-time T]
//                 [--namespace NAME] [--as-simulator] [--disconnected] [--replay]
//
// --as-simulator runs the command again with the simulator's Windows executable path as its first
// argument, which is how the process list names a program under Wine, so the process check passes.
// It prints "ready <tick>" once the first frame is published and runs until the frames are done or it
// is stopped (SIGINT, SIGTERM); the shared memory and the event are removed on the way out.

#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/object_names.h"
#include "race_scenario.h"
#include "sdk_block_writer.h"

namespace {

using namespace velorin;

constexpr const char* SIMULATOR_PATH = "C:\\iRacing\\iRacingSim64DX11.exe";

volatile std::sig_atomic_t stop_requested = 0;
void request_stop(int) { stop_requested = 1; }

struct Options {
  double rate = 60.0;
  double seconds = 0;  // 0: until stopped
  long frames = 0;     // 0: until stopped
  double start_time = 30.0;
  bool as_simulator = false;
  bool disconnected = false;
  irsdk_standin::RaceScenarioOptions race;
};

int usage(const char* problem) {
  std::fprintf(stderr, "irsdk-standin: %s\n", problem);
  std::fprintf(stderr,
               "usage: irsdk-standin [--rate HZ] [--seconds S | --frames N] [--cars N] [--player IDX] "
               "[--start-time T] [--namespace NAME] [--as-simulator] [--disconnected] [--replay]\n");
  return 2;
}

bool ends_with(const std::string& text, const std::string& tail) {
  return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    auto next = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
    const char* value = nullptr;
    if (argument == "--as-simulator") options.as_simulator = true;
    else if (argument == "--disconnected") options.disconnected = true;
    else if (argument == "--replay") options.race.replay = true;
    else if ((argument == "--rate" || argument == "--seconds" || argument == "--frames" || argument == "--cars" ||
              argument == "--player" || argument == "--start-time" || argument == "--namespace") &&
             (value = next()) != nullptr) {
      if (argument == "--rate") options.rate = std::atof(value);
      if (argument == "--seconds") options.seconds = std::atof(value);
      if (argument == "--frames") options.frames = std::atol(value);
      if (argument == "--cars") options.race.cars = std::atoi(value);
      if (argument == "--player") options.race.player_car_idx = std::atoi(value);
      if (argument == "--start-time") options.start_time = std::atof(value);
      if (argument == "--namespace") platform::set_object_namespace(value);
    } else {
      return usage(("unknown or incomplete argument: " + argument).c_str());
    }
  }
  if (options.rate <= 0 || options.rate > 1000) return usage("--rate must be above 0 and at most 1000");
  if (options.race.cars < 1 || options.race.cars > 63) return usage("--cars must be 1 to 63");

  if (options.as_simulator && !ends_with(argv[0], "iRacingSim64DX11.exe")) {
    std::vector<char*> arguments(argv, argv + argc);
    arguments[0] = const_cast<char*>(SIMULATOR_PATH);
    arguments.push_back(nullptr);
    ::execv("/proc/self/exe", arguments.data());
    std::perror("irsdk-standin: cannot run under the simulator's name");
    return 1;
  }

  std::signal(SIGINT, request_stop);
  std::signal(SIGTERM, request_stop);

  std::string error;
  auto publisher = irsdk_standin::SdkSharedMemoryPublisher::create(&error);
  if (!publisher) {
    std::fprintf(stderr, "irsdk-standin: cannot create the SDK block: %s\n", error.c_str());
    return 1;
  }
  irsdk_standin::RaceScenario race(options.race);
  irsdk_standin::SdkBlockWriter writer;
  writer.set_connected(!options.disconnected);
  writer.set_tick_rate(static_cast<std::int32_t>(options.rate));
  writer.set_session_info(race.session_info_text());

  const auto period = std::chrono::duration<double>(1.0 / options.rate);
  const auto started = std::chrono::steady_clock::now();
  for (long frame = 0; stop_requested == 0; ++frame) {
    if (options.frames > 0 && frame >= options.frames) break;
    if (options.seconds > 0 && frame / options.rate >= options.seconds) break;
    race.write_frame(writer, options.start_time + frame / options.rate);
    writer.publish_frame();
    if (!publisher->publish(writer)) {
      std::fprintf(stderr, "irsdk-standin: cannot write the SDK block\n");
      return 1;
    }
    if (frame == 0) {
      std::printf("ready %d\n", writer.current_tick());
      std::fflush(stdout);
    }
    std::this_thread::sleep_until(started + (frame + 1) * period);
  }
  return 0;
}
