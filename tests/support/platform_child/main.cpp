// velorin-platform-child NAMESPACE NAME SIZE: the other process of the platform tests. Writes a mapping
// NAME of SIZE bytes (byte i is platform_child_byte(i)), signals the event "NAME.ready", then keeps the
// mapping open until "NAME.done" is signalled or ten seconds have passed.
// velorin-platform-child /UPDATE ...: started as an installer would be; writes its arguments, one a line,
// to "arguments.txt" beside itself (written aside and renamed, so a reader never sees half of it).
// velorin-platform-child /EXIT CODE ends at once with that code; /HANG does nothing for 3 s, far longer
// than a test waits for it (a link opener that does not end).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "platform/named_event.h"
#include "platform/object_names.h"
#include "platform/processes.h"
#include "platform/shared_memory.h"
#include "support/platform_child/platform_child.h"

namespace {

int record_arguments(int argc, char** argv) {
  const std::string self = velorin::platform::current_executable_path();
  const std::filesystem::path folder = std::filesystem::path(std::u8string(self.begin(), self.end())).parent_path();
  {
    std::ofstream file(folder / "arguments.part", std::ios::binary);
    for (int i = 1; i < argc; ++i) file << argv[i] << '\n';
    if (!file) return 1;
  }
  std::error_code error;
  std::filesystem::rename(folder / "arguments.part", folder / "arguments.txt", error);
  return error ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace velorin;
  if (argc >= 2 && std::string(argv[1]) == "/UPDATE") return record_arguments(argc, argv);
  if (argc == 3 && std::string(argv[1]) == "/EXIT") return std::atoi(argv[2]);
  if (argc == 2 && std::string(argv[1]) == "/HANG") {
    // A code nobody gives up with, so a wait that outlived its limit shows.
    std::this_thread::sleep_for(std::chrono::seconds(3));
    return 7;
  }
  if (argc != 4) {
    std::fprintf(stderr, "usage: velorin-platform-child NAMESPACE NAME SIZE\n");
    return 2;
  }
  platform::set_object_namespace(argv[1]);
  const std::string name = argv[2];
  const auto size = static_cast<std::size_t>(std::strtoull(argv[3], nullptr, 10));
  auto done_event = platform::open_named_event(name + ".done");
  auto ready_event = platform::create_named_event(name + ".ready");
  auto created = platform::create_shared_memory(name, size);
  for (const std::string* error : {done_event ? nullptr : &done_event.error(), ready_event ? nullptr : &ready_event.error(),
                                   created ? nullptr : &created.error()}) {
    if (error == nullptr) continue;
    std::fprintf(stderr, "velorin-platform-child: %s\n", error->c_str());
    return 1;
  }
  auto& done = *done_event;
  auto& ready = *ready_event;
  auto& memory = *created;
  auto bytes = memory->bytes();
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = testing::platform_child_byte(i);
  if (!ready->signal()) return 1;
  return done->wait(std::chrono::seconds(10)) == platform::EventWait::signalled ? 0 : 3;
}
