// irsdk-standin: publishes a generated race into the SDK shared memory and signals the data-valid event
// once per frame, as the simulator does, so the real readers can be run and tested without it.
//
//   irsdk-standin [--rate HZ] [--seconds S | --frames N] [--cars N] [--player IDX] [--start-time T]
//                 [--lap-seconds S] [--namespace NAME] [--as-simulator] [--disconnected] [--replay]
//                 [--frame-log FILE] [--flip BYTES [--flip-seconds S]] [--session-file FILE]
//
// --as-simulator runs the command again with the simulator's Windows executable path as its first
// argument, which is how the process list names a program under Wine, so the process check passes.
// It prints "ready <tick>" once the first frame is published and runs until the frames are done or it
// is stopped (SIGINT, SIGTERM); the shared memory and the event are removed on the way out.
// --lap-seconds sets the leader's lap time (default 92 s), so a short run can cross several laps; the
// track is as long as the player's mean speed of 55 m/s covers in a lap, so its positions stay drivable.
// --frame-log writes one line "<tick> <CLOCK_REALTIME ns>" per published frame, so a reader can time
// each frame's way through; the lines are kept in memory and written when the command ends.
// --flip cuts the block to BYTES and writes it whole again over and over between frames (for the first
// S seconds with --flip-seconds, then it runs on whole), as a simulator that keeps re-creating it.
// --session-file publishes that file's text (up to the block's 4 MiB) as the session information in place
// of the race's own; the frames are the race's.

#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "block_flipper.h"
#include "platform/object_names.h"
#include "platform/regular_file.h"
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
  std::string frame_log;
  long flip = -1;            // cut size; -1: no flipping
  double flip_seconds = 0;   // 0: the whole run
  std::string session_file;
  irsdk_standin::RaceScenarioOptions race;
};

int usage(const char* problem) {
  std::fprintf(stderr, "irsdk-standin: %s\n", problem);
  std::fprintf(stderr,
               "usage: irsdk-standin [--rate HZ] [--seconds S | --frames N] [--cars N] [--player IDX] "
               "[--start-time T] [--lap-seconds S] [--namespace NAME] [--as-simulator] [--disconnected] "
               "[--replay] [--frame-log FILE] [--flip BYTES [--flip-seconds S]] [--session-file FILE]\n");
  return 2;
}

bool ends_with(const std::string& text, const std::string& tail) {
  return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// Frame times, held in memory while the race runs so that logging never delays a frame.
class FrameLog {
 public:
  bool open(const std::string& path, std::string* error) {
    file_ = std::fopen(path.c_str(), "w");
    if (file_ == nullptr) {
      *error = path + ": " + std::strerror(errno);
      return false;
    }
    lines_.reserve(1 << 16);
    return true;
  }
  ~FrameLog() { close(); }

  void record(std::int32_t tick) {
    if (file_ == nullptr) return;
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    char line[48];
    const int length = std::snprintf(line, sizeof line, "%d %lld\n", tick,
                                     static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec);
    if (length > 0) lines_.append(line, static_cast<std::size_t>(length));
  }

  bool close() {
    if (file_ == nullptr) return true;
    bool written = std::fwrite(lines_.data(), 1, lines_.size(), file_) == lines_.size();
    written = std::fclose(file_) == 0 && written;
    file_ = nullptr;
    lines_.clear();
    if (!written) std::fprintf(stderr, "irsdk-standin: cannot write the frame log\n");
    return written;
  }

 private:
  std::FILE* file_ = nullptr;
  std::string lines_;
};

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
              argument == "--player" || argument == "--start-time" || argument == "--lap-seconds" ||
              argument == "--namespace" || argument == "--frame-log" || argument == "--flip" ||
              argument == "--flip-seconds" || argument == "--session-file") &&
             (value = next()) != nullptr) {
      if (argument == "--rate") options.rate = std::atof(value);
      if (argument == "--seconds") options.seconds = std::atof(value);
      if (argument == "--frames") options.frames = std::atol(value);
      if (argument == "--cars") options.race.cars = std::atoi(value);
      if (argument == "--player") options.race.player_car_idx = std::atoi(value);
      if (argument == "--start-time") options.start_time = std::atof(value);
      if (argument == "--lap-seconds") options.race.lap_seconds = std::atof(value);
      if (argument == "--namespace") platform::set_object_namespace(value);
      if (argument == "--frame-log") options.frame_log = value;
      if (argument == "--flip") options.flip = std::atol(value);
      if (argument == "--flip-seconds") options.flip_seconds = std::atof(value);
      if (argument == "--session-file") options.session_file = value;
    } else {
      return usage(("unknown or incomplete argument: " + argument).c_str());
    }
  }
  if (options.rate <= 0 || options.rate > 1000) return usage("--rate must be above 0 and at most 1000");
  if (options.race.cars < 1 || options.race.cars > 63) return usage("--cars must be 1 to 63");
  if (!(options.race.lap_seconds >= 5 && options.race.lap_seconds <= 3600)) {
    return usage("--lap-seconds must be 5 to 3600");
  }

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
  FrameLog frame_log;
  if (!options.frame_log.empty() && !frame_log.open(options.frame_log, &error)) {
    std::fprintf(stderr, "irsdk-standin: cannot open the frame log %s\n", error.c_str());
    return 1;
  }
  auto publisher = irsdk_standin::SdkSharedMemoryPublisher::create(&error);
  if (!publisher) {
    std::fprintf(stderr, "irsdk-standin: cannot create the SDK block: %s\n", error.c_str());
    return 1;
  }
  irsdk_standin::RaceScenario race(options.race);
  irsdk_standin::SdkBlockWriter writer;
  writer.set_connected(!options.disconnected);
  writer.set_tick_rate(static_cast<std::int32_t>(options.rate));
  if (options.session_file.empty()) {
    writer.set_session_info(race.session_info_text());
  } else {
    // One byte below the block's limit for the zero that ends the text.
    const auto limit = static_cast<std::size_t>(irsdk::SDK_MAX_SESSION_INFO_LENGTH) - 1;
    auto text = platform::read_regular_file(options.session_file, limit);
    if (!text) {
      std::fprintf(stderr, "irsdk-standin: the session file %s %s\n", options.session_file.c_str(),
                   text.error().c_str());
      return 1;
    }
    writer.set_session_info(*text);
  }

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
    frame_log.record(writer.current_tick());
    if (frame == 0) {
      std::printf("ready %d\n", writer.current_tick());
      std::fflush(stdout);
    }
    const auto next_frame = started + std::chrono::duration_cast<std::chrono::steady_clock::duration>((frame + 1) * period);
    const bool flipping = options.flip >= 0 && (options.flip_seconds <= 0 || frame / options.rate < options.flip_seconds);
    if (flipping && !standin::flip_block_until(
                        next_frame, [&] { return publisher->truncate(static_cast<std::size_t>(options.flip)); },
                        [&] { return publisher->publish(writer); })) {
      std::fprintf(stderr, "irsdk-standin: cannot cut or rewrite the SDK block\n");
      return 1;
    }
    std::this_thread::sleep_until(next_frame);
  }
  return frame_log.close() ? 0 : 1;
}
