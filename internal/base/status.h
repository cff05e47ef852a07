// Failures as values. An operation returns a Status (success, or a failure
// with a message) or a Result<T> (a value, or a failure). No exception crosses
// a component boundary; a caller that adds context wraps the inner failure.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <variant>

namespace verdaline::base {

/// Success, or a failure that carries one lower-case message.
class [[nodiscard]] Status {
 public:
  /// Success.
  Status() = default;

  /// A failure with the given message.
  static Status Error(std::string message);
  /// A failure whose message is `prefix` followed by the inner message; the
  /// inner failure is kept as the cause.
  static Status Wrap(std::string_view prefix, Status inner);

  bool ok() const { return !failed_; }
  /// The message; empty on success.
  const std::string& message() const { return message_; }
  /// The wrapped failure, or nullptr.
  const Status* cause() const { return cause_.get(); }

 private:
  bool failed_ = false;
  std::string message_;
  std::shared_ptr<const Status> cause_;
};

/// A value of type T, or a failure.
template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::move(value)) {}
  /// `failure` must not be ok.
  Result(Status failure) : v_(std::move(failure)) {}

  bool ok() const { return v_.index() == 0; }
  /// The failure; success when there is a value.
  Status status() const { return ok() ? Status() : std::get<1>(v_); }

  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

 private:
  std::variant<T, Status> v_;
};

}  // namespace verdaline::base
