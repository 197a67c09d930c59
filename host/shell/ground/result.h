#pragma once
// Failures stay values until the bridge: every service answers a Result, and one place turns it into
// the page's answer.

#include <optional>
#include <type_traits>
#include <string>
#include <utility>
#include <variant>

namespace qb {

struct Error {
  std::string message;
};

inline Error make_error(std::string message) { return Error{std::move(message)}; }

template <class T>
class [[nodiscard]] Result {
 public:
  // A Status built from nothing is a success: `return {};`.
  Result()
    requires std::is_same_v<T, std::monostate>
      : data_(T{}) {}
  Result(T value) : data_(std::move(value)) {}  // NOLINT(google-explicit-constructor)
  Result(Error error) : data_(std::move(error)) {}  // NOLINT(google-explicit-constructor)

  bool ok() const { return data_.index() == 0; }
  explicit operator bool() const { return ok(); }
  const T& value() const& { return std::get<0>(data_); }
  T& value() & { return std::get<0>(data_); }
  T&& value() && { return std::get<0>(std::move(data_)); }
  const T& operator*() const& { return value(); }
  const T* operator->() const { return &value(); }
  const std::string& error() const { return std::get<1>(data_).message; }

 private:
  std::variant<T, Error> data_;
};

using Status = Result<std::monostate>;
inline Status ok_status() { return Status(std::monostate{}); }

}  // namespace qb

// Reads a value or returns its error: binds `name` to the value of the Result the expression answers,
// or returns that Result's error from the enclosing function, whose answer must be buildable from an
// Error (a Result, a command's Answer). A Status's value is nothing and may stay unused.
//   QB_TRY(rid, arg_rid(call));
#define QB_TRY(name, ...)                                                     \
  auto name##_or_error = (__VA_ARGS__);                                       \
  if (!name##_or_error.ok()) return ::qb::Error{name##_or_error.error()};     \
  [[maybe_unused]] auto name = std::move(name##_or_error).value()
