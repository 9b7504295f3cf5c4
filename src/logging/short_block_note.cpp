#include "logging/short_block_note.h"

#include <map>
#include <mutex>
#include <set>

#include "logging/log.h"
#include "platform/clock.h"

namespace velorin::logging {

std::string short_block_note_text(std::string_view block_name) {
  return "Shared memory \"" + std::string(block_name) +
         "\" ended before the data a read of it needed (its game cut it or wrote it short); read as not connected.";
}

void note_short_block(std::string_view block_name) {
  // Reader threads of every game note here; each block's last line time, behind one lock. Never
  // destroyed: detached reader threads may still note while the process ends.
  struct Written {
    std::mutex mutex;
    std::map<std::string, platform::MonotonicTime, std::less<>> at;
  };
  static auto* written = new Written();
  const platform::MonotonicTime now = platform::monotonic_now();
  {
    std::lock_guard lock(written->mutex);
    auto last = written->at.find(block_name);
    if (last != written->at.end() && platform::elapsed_between(last->second, now) < SHORT_BLOCK_NOTE_INTERVAL) return;
    written->at.insert_or_assign(std::string(block_name), now);
  }
  (void)write_log("WARN", short_block_note_text(block_name));
}

std::string refused_block_note_text(std::string_view block_name, std::string_view refusal) {
  return "Shared memory \"" + std::string(block_name) + "\" is not read: " + std::string(refusal) +
         ". Only a block of the user running Velorin that no other user can write is taken; treated as absent.";
}

void note_refused_block(std::string_view block_name, std::string_view refusal) {
  // As above: shared by every reader thread, never destroyed.
  struct Written {
    std::mutex mutex;
    std::set<std::string, std::less<>> lines;
  };
  static auto* written = new Written();
  std::string line = refused_block_note_text(block_name, refusal);
  {
    std::lock_guard lock(written->mutex);
    if (!written->lines.insert(line).second) return;
  }
  (void)write_log("WARN", line);
}

}  // namespace velorin::logging
