#include "logging/short_block_note.h"

#include <map>
#include <mutex>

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

}  // namespace velorin::logging
