#pragma once
// Builds one JSON record member by member in declaration order. A record's keys are distinct by
// construction, so each member is appended to the object without the ordered map's search over the
// keys before it (that search made writing a hundred-key record quadratic).

#include <cmath>
#include <cstddef>
#include <nlohmann/json.hpp>
#include <optional>
#include <utility>

namespace velorin::game_data {

class JsonRecordBuilder {
 public:
  explicit JsonRecordBuilder(std::size_t members) : record_(nlohmann::ordered_json::object()) {
    members_().reserve(members);
  }

  // The new member's value; set it before the next member is added.
  nlohmann::ordered_json& operator[](const char* key) {
    auto& members = members_();
    members.emplace_back(key, nullptr);
    return members.back().second;
  }

  nlohmann::ordered_json take() && { return std::move(record_); }

 private:
  nlohmann::ordered_json::object_t::Container& members_() {
    return record_.get_ref<nlohmann::ordered_json::object_t&>();
  }
  nlohmann::ordered_json record_;
};

// A member's value: null for an absent value, and for a number that is not finite.
inline nlohmann::ordered_json number(const std::optional<double>& value) {
  if (!value || !std::isfinite(*value)) return nullptr;
  return *value;
}

template <class T>
nlohmann::ordered_json optional_value(const std::optional<T>& value) {
  if (!value) return nullptr;
  return *value;
}

}  // namespace velorin::game_data
