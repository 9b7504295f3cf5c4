#pragma once
// The page-answer store of the member-site windows: scripts injected into those windows answer the core
// over a channel of their own script world (a script message, read by read_script_answer), which the
// page's own scripts can neither see nor reach; the window's message handler files the answer here and
// the waiting command takes it out.
//
// An answer is filed only while a read is waiting for it: the read opens its key with a nonce of its own
// and the host its page must be on, and a handler files under the key only with that nonce, from a window
// whose current page is https on that host, and only up to PAGE_ANSWER_MAX_BYTES. So an answer of an
// earlier read, or one forged by another site, never reaches a caller.
//
// Thread contract: every member may be called from any thread (handlers run on the UI thread, readers on
// their own workers). One lock guards the store and is held only for one removal, insertion or pair of
// removals. A holder that throws poisons it; after that nothing is filed, takes answer nothing and clears
// do nothing.

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/guarded.h"

namespace velorin {

inline constexpr std::size_t PAGE_ANSWER_MAX_BYTES = 1024 * 1024;

class PageAnswers {
 public:
  // Reader side.
  void clear(std::string_view key);  // removes key and key + "_error"
  std::optional<std::vector<std::string>> take_result(std::string_view key);
  std::optional<std::string> take_error(std::string_view key);  // the first text of key + "_error"
  void open_read(std::string_view key, std::string nonce, std::string host);
  void close_read(std::string_view key, std::string_view nonce);

  // Handler side. The host a waiting read of `key` with this nonce expects its page on; nothing when no
  // such read waits.
  std::optional<std::string> waiting_host(std::string_view key, std::string_view nonce);
  // Files [texts] under `key` (replacing it) when the read still waits; `clear_first` also removes key and
  // key + "_error" under the same hold; an empty `filed_key` files nothing. Answers whether the read waited.
  bool file(std::string_view key, std::string_view nonce, std::string_view filed_key, std::vector<std::string> texts,
            bool clear_first = false);

 private:
  struct Waiting {
    std::string nonce;
    std::string host;
  };
  struct State {
    std::map<std::string, std::vector<std::string>, std::less<>> entries;
    std::map<std::string, Waiting, std::less<>> waiting;
  };
  base::Guarded<State> state_;
};

// The process-wide store (PAGE_RESULTS).
PageAnswers& page_results();

std::optional<std::vector<std::string>> take_page_result(std::string_view kind);
std::optional<std::string> take_page_error(std::string_view kind);
void clear_page_result(std::string_view kind);

// A read that waits for its answer, open from construction to destruction.
class WaitingRead {
 public:
  WaitingRead(PageAnswers& store, std::string key, std::string nonce, std::string host);
  ~WaitingRead();
  WaitingRead(const WaitingRead&) = delete;
  WaitingRead& operator=(const WaitingRead&) = delete;

 private:
  PageAnswers& store_;
  std::string key_;
  std::string nonce_;
};

// One answer of an injected script: the JSON object {"answer": <which answer>, "request": <the read's
// nonce>, "error": <text>} or {..., "payload": <the result as JSON text>}, every member a text (others are
// ignored, the last of a repeated key counts). Nothing for any other message.
struct ScriptAnswer {
  std::string answer;
  std::string request;
  std::optional<std::string> error;
  std::optional<std::string> payload;
};
std::optional<ScriptAnswer> read_script_answer(std::string_view message);

// A fresh nonce of 32 hexadecimal digits from the system's random source.
std::string new_answer_nonce();

// One diagnostic line on standard output: "[Velorin ownership] <seconds> | <message>".
void trace_ownership(std::string_view message);
std::string ownership_trace_line(long long seconds, std::string_view message);

// The owned names of an answer: blanks (empty or only Unicode white space) dropped, a stable sort by the
// full Unicode lower-case form compared as bytes, and of neighbours equal under ASCII case only the first.
std::vector<std::string> clean_owned_names(std::vector<std::string> names);

}  // namespace velorin
