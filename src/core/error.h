#pragma once
// Errors are values: a Win32 code, a child's exit status, a child's time
// limit run out, or a message.
// Turning a Win32 code into words needs the system (win/error.h).

#include <cstdint>
#include <string>

namespace zam {

class Error {
 public:
  enum class Kind { None, Win32, ExitStatus, TimedOut, Message };

  Error() = default;
  // `context` names what failed (a program, a path); it leads the text.
  static Error win32(uint32_t code, std::string context = {}) { return {Kind::Win32, code, std::move(context)}; }
  static Error exitStatus(uint32_t code) { return {Kind::ExitStatus, code, {}}; }
  // A child program ended (with all it started) after `seconds`.
  static Error timedOut(uint32_t seconds) { return {Kind::TimedOut, seconds, {}}; }
  static Error message(std::string text) { return {Kind::Message, 0, std::move(text)}; }

  explicit operator bool() const { return kind_ != Kind::None; }
  Kind kind() const { return kind_; }
  uint32_t code() const { return code_; }
  const std::string& context() const { return context_; }

 private:
  Error(Kind kind, uint32_t code, std::string context) : kind_(kind), code_(code), context_(std::move(context)) {}
  Kind kind_ = Kind::None;
  uint32_t code_ = 0;
  std::string context_;
};

// "exit status 1", or "exit status 0x10000" from 65536 up.
std::string exitStatusText(uint32_t code);

// A value together with the error of the operation that produced it; the
// value is empty (default) whenever there is an error unless the operation
// says otherwise.
template <typename T>
struct Result {
  T value{};
  Error error;
};

}  // namespace zam
