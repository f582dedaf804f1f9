#include "stages/defender.h"

#include <string>
#include <vector>

#include "core/needs_you.h"
#include "core/profile.h"
#include "core/script_answer.h"
#include "core/text.h"
#include "sink/logger.h"
#include "stages/powershell_query.h"
#include "stages/script_text.h"
#include "stages/timeouts.h"
#include "win/error.h"
#include "win/registry.h"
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

// Where policies keep Defender's exclusion paths: Group Policy as one value
// name per path, device management as one value of paths separated by "|".
constexpr std::string_view kGroupPolicyPaths = "SOFTWARE\\Policies\\Microsoft\\Windows Defender\\Exclusions\\Paths";
constexpr std::string_view kDeviceManagement = "SOFTWARE\\Microsoft\\PolicyManager\\current\\device\\Defender";
constexpr std::string_view kExcludedPaths = "ExcludedPaths";

std::string selection() { return fillTemplate(kSelectionTemplate, {productPattern()}); }

// The product's exclusion paths a policy sets, which Remove-MpPreference
// cannot take; `error` when a policy place could not be read (not there is
// no error).
struct PolicyExclusions {
  std::vector<std::string> paths;
  Error error;
};

PolicyExclusions policyExclusions() {
  namespace reg = win::reg;
  PolicyExclusions out;
  auto failed = [&out](Error err, std::string_view where) {
    if (!out.error && !reg::isNotFound(err)) out.error = Error::win32(err.code(), "HKLM\\" + std::string(where));
  };
  win::KeyHandle key;
  if (Error err = reg::openKey(HKEY_LOCAL_MACHINE, kGroupPolicyPaths, reg::kRead, key)) {
    failed(std::move(err), kGroupPolicyPaths);
  } else {
    reg::Names names = reg::listValueNames(key.get());
    if (names.error) failed(names.error, kGroupPolicyPaths);
    for (const std::string& name : names.names) {
      if (namesProduct(name)) out.paths.push_back(name);
    }
  }
  Result<std::string> managed = reg::readRegString(HKEY_LOCAL_MACHINE, kDeviceManagement, kExcludedPaths);
  if (managed.error) {
    failed(managed.error, kDeviceManagement);
  } else {
    for (std::string& path : productPolicyPaths(managed.value)) out.paths.push_back(std::move(path));
  }
  return out;
}

Answer<std::vector<std::string>> listExclusions() {
  Answer<std::vector<std::string>> found = askPowerShell(defenderListScript(), readCountedList);
  // As the removal script prints them.
  for (std::string& path : found.value) path = trimSpace(path);
  return found;
}

}  // namespace

std::string defenderRemoveScript() { return fillTemplate(kRemoveTemplate, {selection()}); }

std::string defenderListScript() { return countedListScript(selection()); }

std::string defenderCountScript() { return fillTemplate(kCountTemplate, {selection()}); }

void NotePolicyExclusions(Logger* l) {
  for (const std::string& path : policyExclusions().paths) {
    l->NeedsYou("Defender exclusion " + path + " (set by policy)", std::string(kPolicyAction));
  }
}

void RemoveDefenderExclusions(Logger* l) {
  // Remove-MpPreference is tried on them too; they are named here so that
  // the line that they are still present is not a mystery.
  for (const std::string& path : policyExclusions().paths) {
    l->Log("exclusion set by policy (Remove-MpPreference cannot remove it): " + path);
  }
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

  Result<std::string> run = win::runPowerShellOutput(defenderRemoveScript(), timeouts::kPowerShell);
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
  // A policy's exclusion is a trace whether or not Defender lists it.
  const PolicyExclusions policy = policyExclusions();
  if (!policy.paths.empty()) return Probe::present();
  const Answer<uint32_t> count = askPowerShell(defenderCountScript(), readCount);
  if (!count) return Probe::unknown(count.reason);
  if (count.value != 0) return Probe::present();
  return policy.error ? Probe::unknown(win::errorText(policy.error)) : Probe::absent();
}

}  // namespace zam
