#pragma once
// What a look for one kind of trace found. Only proof of absence counts as
// absence: a look that could not be made (a listing cut short, access
// refused, a probe that did not run or answered nonsense) is no answer, and
// a check fails on it as it fails on a trace.

#include <string>
#include <string_view>

namespace zam {
class Logger;

struct Probe {
  // UntilRestart: there, but everything at and below it is scheduled for
  // deletion at the next restart.
  enum class State { Absent, UntilRestart, Unknown, Present };
  State state = State::Absent;
  std::string reason;  // for Unknown: why there is no answer

  static Probe absent() { return {}; }
  static Probe present() { return {State::Present, {}}; }
  static Probe unknown(std::string reason) { return {State::Unknown, std::move(reason)}; }
  static Probe untilRestart() { return {State::UntilRestart, {}}; }

  bool clean() const { return state == State::Absent; }
  // Folds in another look: a trace found anywhere decides, then a missing
  // answer, then a trace that the restart deletes.
  void add(const Probe& other);
};

// Check(ok, what), with " (could not check: <reason>)" after `what` when
// the probe has no answer; CheckUntilRestart(what) for a trace the restart
// deletes.
void checkProbe(Logger* l, const Probe& probe, std::string_view what);

}  // namespace zam
