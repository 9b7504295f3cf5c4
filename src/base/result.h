#pragma once
// Result<T>: a value, or the one message text that says what went wrong. Commands answer their value
// as JSON or reject with the text; lower layers pass their texts up unchanged.

#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace velorin::base {

struct Failure {
  std::string message;
};

inline Failure fail(std::string message) { return Failure{std::move(message)}; }

template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : state_(std::move(value)) {}  // NOLINT: implicit on purpose, `return value;`
  Result(Failure failure) : state_(std::move(failure)) {}  // NOLINT

  bool ok() const { return std::holds_alternative<T>(state_); }
  explicit operator bool() const { return ok(); }
  T& value() { return std::get<T>(state_); }
  const T& value() const { return std::get<T>(state_); }
  T& operator*() { return value(); }
  const T& operator*() const { return value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  const std::string& error() const { return std::get<Failure>(state_).message; }

 private:
  std::variant<T, Failure> state_;
};

// A success that carries nothing.
struct Done {};
using Status = Result<Done>;
inline Status done() { return Done{}; }

}  // namespace velorin::base
