#pragma once
// A run log of the test's own: a Logger writing to a scratch file, with its
// console lines kept out of the test's output.

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "capture.h"
#include "sink/logger.h"

namespace zam::test {

// A Logger writing to a scratch file, its console lines captured; lines()
// gives the messages in order, without the header and the time stamps.
class LogFile {
 public:
  LogFile();
  Logger* get() { return &logger_; }
  std::vector<std::string> lines() const;

 private:
  ScratchDir dir_{"log"};
  StdoutCapture console_;
  Logger logger_;
};

// An action a run recorded, without its error text: what tests compare.
struct Act {
  ActionKind kind;
  std::string target;
  Outcome outcome;
  bool operator==(const Act&) const = default;
};
inline std::ostream& operator<<(std::ostream& os, const Act& a) {
  return os << kindName(a.kind) << " " << a.target << " " << outcomeName(a.outcome);
}
// The actions `l` recorded, in order.
inline std::vector<Act> acts(const Logger* l) {
  std::vector<Act> out;
  for (const ActionRecord& a : l->Actions()) out.push_back({a.kind, a.target, a.outcome});
  return out;
}

// What `l` recorded with the error text too: kind, target, outcome and
// error of each action.
using Recorded = std::tuple<ActionKind, std::string, Outcome, std::string>;
inline std::vector<Recorded> recorded(const Logger* l) {
  std::vector<Recorded> out;
  for (const ActionRecord& a : l->Actions()) out.emplace_back(a.kind, a.target, a.outcome, a.error);
  return out;
}

// What `l` recorded as needing the administrator, each as the summary's line.
inline std::vector<std::string> needsYouLines(const Logger* l) {
  std::vector<std::string> out;
  for (const NeedsYouRecord& r : l->NeedsYouList()) out.push_back(needsYouLine(r));
  return out;
}

// The removal did, in order, what the preview listed: each preview action
// "would", each removal action "done", on the same kinds and targets.
inline void expectRemovalDidPreview(const Logger* preview, const Logger* removal) {
  std::vector<Act> would = acts(preview);
  for (Act& a : would) {
    EXPECT_EQ(a.outcome, Outcome::Would) << a.target;
    a.outcome = Outcome::Done;
  }
  for (const ActionRecord& a : removal->Actions()) EXPECT_EQ(a.outcome, Outcome::Done) << a.target << ": " << a.error;
  EXPECT_EQ(acts(removal), would);
}

}  // namespace zam::test
