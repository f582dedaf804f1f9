#include "stages/defender.h"

#include <string>

#include "core/profile.h"
#include "core/text.h"
#include "sink/logger.h"
#include "stages/script_text.h"
#include "win/error.h"
#include "stages/timeouts.h"
#include "win/runner.h"

namespace zam {

namespace {

// Prints each exclusion path it removes, one per line, whether or not the
// removal took: Defender gives no reliable answer to Remove-MpPreference.
constexpr std::string_view kDefenderTemplate =
    "\n"
    "$ex = (Get-MpPreference -ErrorAction SilentlyContinue).ExclusionPath | Where-Object { $_ -like '*%s*' }\n"
    "if ($ex) { $ex | ForEach-Object { Remove-MpPreference -ExclusionPath $_ -Force -ErrorAction "
    "SilentlyContinue; $_ } }\n";

// The name stands in a quoted -like pattern unescaped.
static_assert(isPlainPatternText(profile::ProductName));

}  // namespace

void RemoveDefenderExclusions(Logger* l) {
  const std::string script = fillTemplate(kDefenderTemplate, {profile::ProductName});
  Result<std::string> run = win::runPowerShellOutput(script, timeouts::kPowerShell);
  if (run.error) {
    l->Log("Defender exclusion cleanup skipped (Defender may be unavailable): " + win::errorText(run.error));
    return;
  }
  const std::string out = trimSpace(run.value);
  if (out.empty()) {
    l->Log("none present");
    return;
  }
  for (const std::string& line : split(out, '\n')) {
    std::string path = trimSpace(line);
    if (!path.empty()) l->Log("removed exclusion " + path);
  }
}

}  // namespace zam
