#pragma once
// The page-answer store of the member-site windows: scripts injected into those windows answer the core
// over a channel of their own script world (a script message, read by read_script_answer), which the
// page's own scripts can neither see nor reach; the window's message handler files the answer here and
// the waiting command takes it out.
//
// An answer is filed only while a read is waiting for it: the read opens its key with a nonce of its own
// and the host its page must be on, and a handler files under the key only with that nonce, from a window
// whose current page is https on that host, and only up to PAGE_ANSWER_MAX_BYTES. Answers are kept and
// taken by key and nonce together, so reads of one key that overlap (a read the page gave up on while a
// newer one of the same window runs) each get their own answer or none; an answer of an earlier read, or
// one forged by another site, never reaches a caller.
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
#include <utility>
#include <vector>

#include "base/guarded.h"

namespace velorin {

inline constexpr std::size_t PAGE_ANSWER_MAX_BYTES = 1024 * 1024;

class PageAnswers {
 public:
  // Reader side. Closing a read also drops what was filed for it and not taken.
  std::optional<std::vector<std::string>> take_result(std::string_view key, std::string_view nonce);
  std::optional<std::string> take_error(std::string_view key, std::string_view nonce);  // first text of key + "_error"
  void open_read(std::string_view key, std::string nonce, std::string host);
  void close_read(std::string_view key, std::string_view nonce);

  // Handler side. The host a waiting read of `key` with this nonce expects its page on; nothing when no
  // such read waits.
  std::optional<std::string> waiting_host(std::string_view key, std::string_view nonce);
  // Files [texts] under `filed_key` (key or key + "_error") for that read, replacing what it held, when the
  // read still waits; `clear_first` also removes the read's key and key + "_error" under the same hold; an
  // empty `filed_key` files nothing. Answers whether the read waited.
  bool file(std::string_view key, std::string_view nonce, std::string_view filed_key, std::vector<std::string> texts,
            bool clear_first = false);

 private:
  using Slot = std::pair<std::string, std::string>;  // (key, nonce)
  struct State {
    std::map<Slot, std::vector<std::string>> entries;
    std::map<Slot, std::string> waiting;  // the host of each waiting read
  };
  base::Guarded<State> state_;
};

// The process-wide store (PAGE_RESULTS).
PageAnswers& page_results();

// A read that waits for its answer, open from construction to destruction; it takes only what was filed
// for its own nonce.
class WaitingRead {
 public:
  WaitingRead(PageAnswers& store, std::string key, std::string nonce, std::string host);
  ~WaitingRead();
  WaitingRead(const WaitingRead&) = delete;
  WaitingRead& operator=(const WaitingRead&) = delete;

  std::optional<std::vector<std::string>> take_result();
  std::optional<std::string> take_error();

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
