/*
 * Keeps what injected page scripts answer until the waiting command takes it, and parses and
 * tidies such answers. A WaitingRead opens a slot under key and nonce, file stores texts only
 * while that slot waits, the take methods remove them, and the destructor closes the slot and
 * drops leftovers. Errors share the map with results, under a key of their own. Access to the
 * state goes through one guard, and an exception from it turns into "nothing there". The free
 * functions read script messages, make nonces, write trace lines and clean name lists.
 */
#include "lib/member_site/page_answers.h"

#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/locid.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>

#include <nlohmann/json.hpp>

#include "base/text.h"

namespace velorin {

namespace {

// Errors lie beside results as ordinary entries, so a read's key must not be another read's key
// plus this suffix: with the same nonce, one's result would be taken as the other's error.
std::string error_key_of(std::string_view key) { return std::string(key) + "_error"; }

}  // namespace

// Moves the list out and erases its entry under one hold, so a second take finds nothing. A filed
// empty list comes back as a present but empty value, which callers can tell from no answer yet.
std::optional<std::vector<std::string>> PageAnswers::take_result(std::string_view key, std::string_view nonce) {
  std::optional<std::vector<std::string>> taken;
  try {
    state_.try_with([&](State& state) {
      auto it = state.entries.find(Slot(std::string(key), std::string(nonce)));
      if (it == state.entries.end()) return;
      taken = std::move(it->second);
      state.entries.erase(it);
    });
  } catch (...) {
    return std::nullopt;
  }
  return taken;
}

std::optional<std::string> PageAnswers::take_error(std::string_view key, std::string_view nonce) {
  auto taken = take_result(error_key_of(key), nonce);
  // An error filed without a text is used up here and reported as no error; of several texts only
  // the first is kept.
  if (!taken || taken->empty()) return std::nullopt;
  return std::move(taken->front());
}

// Opening the same key and nonce again replaces the host. An exception is swallowed: the read then
// does not wait in the store, nothing can be filed for it, and its caller runs into its own time
// limit.
void PageAnswers::open_read(std::string_view key, std::string nonce, std::string host) {
  try {
    state_.try_with([&](State& state) { state.waiting.insert_or_assign(Slot(std::string(key), std::move(nonce)), std::move(host)); });
  } catch (...) {
  }
}

void PageAnswers::close_read(std::string_view key, std::string_view nonce) {
  try {
    state_.try_with([&](State& state) {
      // The slot and both possible entries go under one hold. A handler that comes later finds no
      // waiting read, so no late answer stays behind in the map.
      state.waiting.erase(Slot(std::string(key), std::string(nonce)));
      // What came for it and was not taken can reach nobody now.
      state.entries.erase(Slot(std::string(key), std::string(nonce)));
      state.entries.erase(Slot(error_key_of(key), std::string(nonce)));
    });
  } catch (...) {
  }
}

std::optional<std::string> PageAnswers::waiting_host(std::string_view key, std::string_view nonce) {
  std::optional<std::string> host;
  // An empty nonce matches no read, even if one was opened with it; file keeps the same rule.
  if (nonce.empty()) return host;
  try {
    state_.try_with([&](State& state) {
      auto it = state.waiting.find(Slot(std::string(key), std::string(nonce)));
      if (it != state.waiting.end()) host = it->second;
    });
  } catch (...) {
    return std::nullopt;
  }
  return host;
}

bool PageAnswers::file(std::string_view key, std::string_view nonce, std::string_view filed_key,
                       std::vector<std::string> texts, bool clear_first) {
  bool filed = false;
  if (nonce.empty()) return filed;
  try {
    state_.try_with([&](State& state) {
      // Checked again under the lock, because the read may have closed since the handler asked for
      // its host.
      if (!state.waiting.contains(Slot(std::string(key), std::string(nonce)))) return;
      if (clear_first) {
        state.entries.erase(Slot(std::string(key), std::string(nonce)));
        state.entries.erase(Slot(error_key_of(key), std::string(nonce)));
      }
      // `filed_key` has to be the key or its error key, since close_read drops only those two.
      // With `clear_first` and "raceguide_error", an earlier result and error of "raceguide" go
      // first and only the new error remains.
      if (!filed_key.empty()) {
        state.entries.insert_or_assign(Slot(std::string(filed_key), std::string(nonce)), std::move(texts));
      }
      // True also when `filed_key` was empty and nothing was stored: it tells that the read
      // waited.
      filed = true;
    });
  } catch (...) {
    return false;
  }
  return filed;
}

PageAnswers& page_results() {
  // Never destroyed: handlers and late workers may still reach it while the process ends.
  static PageAnswers* store = new PageAnswers();
  return *store;
}

// The key and nonce are copied into the store, not moved, because the destructor needs them to
// close the same slot. The store is held by reference and must outlive this object.
WaitingRead::WaitingRead(PageAnswers& store, std::string key, std::string nonce, std::string host)
    : store_(store), key_(std::move(key)), nonce_(std::move(nonce)) {
  store_.open_read(key_, nonce_, std::move(host));
}

WaitingRead::~WaitingRead() { store_.close_read(key_, nonce_); }

std::optional<std::vector<std::string>> WaitingRead::take_result() { return store_.take_result(key_, nonce_); }

std::optional<std::string> WaitingRead::take_error() { return store_.take_error(key_, nonce_); }

std::optional<ScriptAnswer> read_script_answer(std::string_view message) {
  // An answer is one flat object: anything nested deeper is not one, and is never parsed.
  if (!base::json_nesting_within(message, 2)) return std::nullopt;
  nlohmann::json value;
  try {
    value = nlohmann::json::parse(message);
  } catch (const nlohmann::json::exception&) {
    return std::nullopt;
  }
  if (!value.is_object()) return std::nullopt;
  // A member of another type counts as absent: a number as "answer" or "request" rejects the whole
  // message, while a number as "error" only leaves the error out.
  const auto text = [&value](const char* key) -> std::optional<std::string> {
    auto found = value.find(key);
    if (found == value.end() || !found->is_string()) return std::nullopt;
    return found->get<std::string>();
  };
  auto answer = text("answer");
  auto request = text("request");
  if (!answer || !request) return std::nullopt;
  return ScriptAnswer{std::move(*answer), std::move(*request), text("error"), text("payload")};
}

std::string new_answer_nonce() {
  static constexpr char HEX[] = "0123456789abcdef";
  std::random_device source;
  std::string nonce;
  // Four draws of 32 bits give eight digits each, lowest four bits first: 0x1234abcd becomes
  // "dcba4321".
  for (int i = 0; i < 4; ++i) {
    std::uint32_t bits = source();
    for (int j = 0; j < 8; ++j) {
      nonce.push_back(HEX[bits & 15]);
      bits >>= 4;
    }
  }
  return nonce;
}

std::string ownership_trace_line(long long seconds, std::string_view message) {
  std::string line = "[Velorin ownership] " + std::to_string(seconds < 0 ? 0 : seconds) + " | ";
  line.append(message);
  line.push_back('\n');
  return line;
}

void trace_ownership(std::string_view message) {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  const long long seconds = std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count();
  const std::string line = ownership_trace_line(seconds, message);
  // A windowed process may have no standard output; the line is diagnostic only.
  if (std::fwrite(line.data(), 1, line.size(), stdout) == line.size()) std::fflush(stdout);
}

namespace {

// True for an empty name too. The loop relies on decode_utf8_at moving `position` forward.
bool only_white_space(const std::string& name) {
  std::size_t position = 0;
  while (position < name.size()) {
    const char32_t c = base::decode_utf8_at(name, position);
    if (!u_isUWhiteSpace(static_cast<UChar32>(c))) return false;
  }
  return true;
}

// The root locale keeps the result the same on every system; under Turkish rules, for one, "I"
// would become a dotless "ı".
std::string full_lower(const std::string& name) {
  icu::UnicodeString text = icu::UnicodeString::fromUTF8(name);
  text.toLower(icu::Locale::getRoot());
  std::string lowered;
  text.toUTF8String(lowered);
  return lowered;
}

// Folds only A to Z and compares bytes, so "É" and "é" stay different.
bool ascii_case_equal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i];
    char y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

}  // namespace

std::vector<std::string> clean_owned_names(std::vector<std::string> names) {
  std::vector<std::pair<std::string, std::string>> keyed;  // (lower-case form, name)
  keyed.reserve(names.size());
  for (auto& name : names) {
    if (name.empty() || only_white_space(name)) continue;
    // Made before the name is moved into the pair, which leaves `name` without its text.
    std::string lowered = full_lower(name);
    keyed.emplace_back(std::move(lowered), std::move(name));
  }
  // Stable, so among equal keys the spelling that came first stays first: "Spa", "monza", "SPA"
  // sort to "monza", "Spa", "SPA", and the loop below drops "SPA".
  std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<std::string> cleaned;
  cleaned.reserve(keyed.size());
  for (auto& [lowered, name] : keyed) {
    // Looks only at the last name kept. "É" and "é" share a lower-case form and sort together, yet
    // both stay.
    if (!cleaned.empty() && ascii_case_equal(cleaned.back(), name)) continue;
    cleaned.push_back(std::move(name));
  }
  return cleaned;
}

}  // namespace velorin
