#pragma once
// Read-only PowerShell queries of the settings stages: run hidden within the
// PowerShell time limit, their answer read strictly. A query that could not
// run, ended with an error, timed out or printed anything but its answer
// gives no value, only the reason.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/actions.h"
#include "core/error.h"
#include "win/error.h"

namespace zam {
class Logger;

template <typename T>
struct Answer {
  T value{};
  std::string reason;  // why there is no answer; empty when there is one

  explicit operator bool() const { return reason.empty(); }
};

// What the query printed, or why it printed nothing we may read.
Answer<std::string> runQuery(std::string_view script);

// runQuery, then `read` (core/script_answer.h) on the output.
template <typename Read>
auto askPowerShell(std::string_view script, Read read) -> Answer<decltype(read(std::string_view()).value)> {
  using T = decltype(read(std::string_view()).value);
  Answer<std::string> out = runQuery(script);
  if (!out) return {T{}, std::move(out.reason)};
  auto answer = read(out.value);
  if (answer.error) return {T{}, win::errorText(answer.error)};
  return {std::move(answer.value), {}};
}

// Records each of `targets` in the undo data as attempted, before the
// stage removes them (Logger::Attempt); false, and the stage must not act,
// when the undo data cannot be written.
bool attemptAll(Logger* l, ActionKind kind, const std::vector<std::string>& targets);

// How a stage words what became of its targets.
struct SettleWords {
  std::string_view done;   // "removed exclusion " + target
  std::string_view still;  // "exclusion still present: " + target
  std::string_view what;   // "could not check " + what + " afterwards: " + reason
};

// Records what became of each of `targets` after the stage acted on them,
// judged by `left`, a fresh listing made the same way as the one that found
// them: done when no longer listed, failed when still listed or when the
// listing could not be made (then "  not confirmed: <target>" under the one
// line with the reason). True when every target is done.
bool settleTargets(Logger* l, ActionKind kind, const std::vector<std::string>& targets,
                   const Answer<std::vector<std::string>>& left, const SettleWords& words);

// The preview of a stage whose targets a query lists: each one as a
// "would ..." line (stages/preview.h), or "<failed><reason>" when the query
// gave no answer.
void previewListed(Logger* l, ActionKind kind, const Answer<std::vector<std::string>>& found,
                   std::string_view failed, std::string_view nothing = "nothing to do");

}  // namespace zam
