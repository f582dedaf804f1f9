/*
 * Runs the settings stages' PowerShell queries and records a stage's targets around its removal.
 * runQuery turns a run into an Answer, either its output or an error reason. attemptAll must
 * succeed before a stage acts. settleTargets then judges each target against a fresh listing.
 * previewListed hands a query's listing to previewTargets.
 */
#include "stages/powershell_query.h"

#include <algorithm>

#include "sink/logger.h"
#include "stages/preview.h"
#include "stages/timeouts.h"
#include "win/runner.h"

namespace zam {

Answer<std::string> runQuery(std::string_view script) {
  Result<std::string> run = win::runPowerShellOutput(script, timeouts::kPowerShell);
  // A failed run gives an empty value and the error's text as the reason, so the Answer tests
  // false.
  if (run.error) return {{}, win::errorText(run.error)};
  return {std::move(run.value), {}};
}

bool attemptAll(Logger* l, ActionKind kind, const std::vector<std::string>& targets) {
  for (const std::string& target : targets) {
    if (!l->Attempt(kind, target)) {
      // The first target that cannot be recorded fails the run and ends the loop, and the targets
      // before it stay recorded as attempted.
      l->Fail();
      return false;
    }
  }
  return true;
}

bool settleTargets(Logger* l, ActionKind kind, const std::vector<std::string>& targets,
                   const Answer<std::vector<std::string>>& left, const SettleWords& words) {
  // The reason is logged once, above the loop, and each target then gets its own "not confirmed"
  // line.
  if (!left) l->Log("could not check " + std::string(words.what) + " afterwards: " + left.reason);
  bool allDone = true;
  for (const std::string& target : targets) {
    if (!left) {
      l->Log("  not confirmed: " + target);
      l->Action(kind, target, Outcome::Failed, "could not check: " + left.reason);
      allDone = false;
    } else if (std::find(left.value.begin(), left.value.end(), target) != left.value.end()) {
      l->Log(std::string(words.still) + target);
      l->Action(kind, target, Outcome::Failed, "still present after removal");
      allDone = false;
    } else {
      l->Log(std::string(words.done) + target);
      l->Action(kind, target, Outcome::Done);
    }
  }
  return allDone;
}

void previewListed(Logger* l, ActionKind kind, const Answer<std::vector<std::string>>& found,
                   std::string_view failed, std::string_view nothing) {
  if (!found) {
    l->Log(std::string(failed) + found.reason);
    return;
  }
  std::vector<Target> targets;
  for (const std::string& target : found.value) targets.push_back({kind, target, {}});
  previewTargets(l, targets, nothing);
}

}  // namespace zam
