#include "stages/defender.h"

#include <string>
#include <vector>

#include "core/profile.h"
#include "core/script_answer.h"
#include "core/text.h"
#include "sink/logger.h"
#include "stages/powershell_query.h"
#include "stages/script_text.h"
#include "stages/timeouts.h"
#include "win/error.h"
#include "win/runner.h"

namespace zam {

namespace {

// The exclusion paths naming the product: what every script here acts on.
constexpr std::string_view kSelectionTemplate =
    "(Get-MpPreference -ErrorAction SilentlyContinue).ExclusionPath | Where-Object { $_ -like %s }";

// Prints each exclusion path it removes, one per line, whether or not the
// removal took: Defender gives no reliable answer to Remove-MpPreference.
constexpr std::string_view kRemoveTemplate =
    "\n"
    "$ex = %s\n"
    "if ($ex) { $ex | ForEach-Object { Remove-MpPreference -ExclusionPath $_ -Force -ErrorAction "
    "SilentlyContinue; $_ } }\n";

constexpr std::string_view kCountTemplate = "(%s | Measure-Object).Count";

std::string selection() { return fillTemplate(kSelectionTemplate, {productPattern()}); }

Answer<std::vector<std::string>> listExclusions() {
  Answer<std::vector<std::string>> found = askPowerShell(countedListScript(selection()), readCountedList);
  // As the removal script prints them.
  for (std::string& path : found.value) path = trimSpace(path);
  return found;
}

}  // namespace

void RemoveDefenderExclusions(Logger* l) {
  // Listed first, so that the undo data names each one before it goes.
  const Answer<std::vector<std::string>> found = listExclusions();
  if (!found) {
    l->Log("Defender exclusion cleanup skipped (Defender may be unavailable): " + found.reason);
    return;
  }
  if (found.value.empty()) {
    l->Log("none present");
    return;
  }
  if (!attemptAll(l, ActionKind::DefenderExclusion, found.value)) {
    l->Log("Defender exclusion cleanup skipped: the undo data cannot be written");
    return;
  }

  const std::string script = fillTemplate(kRemoveTemplate, {selection()});
  Result<std::string> run = win::runPowerShellOutput(script, timeouts::kPowerShell);
  if (run.error) {
    l->Log("Defender exclusion cleanup skipped (Defender may be unavailable): " + win::errorText(run.error));
    return;
  }
  // Only paths naming the product can come out of the script; anything else
  // means the output is not the script's answer.
  Result<std::vector<std::string>> removed = readLinesNaming(run.value, profile::ProductName);
  if (removed.error) {
    l->Log("Defender exclusion cleanup: " + win::errorText(removed.error));
    return;
  }
  if (removed.value.empty()) {
    l->Log("none present");
    return;
  }

  // Defender gives no reliable answer to Remove-MpPreference: a fresh
  // listing tells what went.
  settleTargets(l, ActionKind::DefenderExclusion, removed.value, listExclusions(),
                {"removed exclusion ", "exclusion still present: ", "the exclusions"});
}

void PreviewDefenderExclusions(Logger* l) {
  previewListed(l, ActionKind::DefenderExclusion, listExclusions(), "Defender exclusion query failed: ");
}

Probe defenderProbe() {
  const Answer<uint32_t> count = askPowerShell(fillTemplate(kCountTemplate, {selection()}), readCount);
  if (!count) return Probe::unknown(count.reason);
  return count.value == 0 ? Probe::absent() : Probe::present();
}

}  // namespace zam
