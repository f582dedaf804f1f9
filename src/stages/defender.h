#pragma once
// Stage 5: Microsoft Defender exclusion paths naming the product.

#include <string>

#include "stages/probe.h"

namespace zam {
class Logger;

// Removes them, one action per exclusion removed: done once a fresh listing
// no longer shows it.
void RemoveDefenderExclusions(Logger* l);
// What the removal would remove, from a read-only listing.
void PreviewDefenderExclusions(Logger* l);
// For the check "No Defender exclusions": a count of them, and the
// product's exclusions a policy sets (read from where the policies keep
// them), which are there whatever Defender answers.
Probe defenderProbe();
// Records each of the product's exclusions a policy sets as needing the
// administrator: no removal can take it, only the policy.
void NotePolicyExclusions(Logger* l);

// The scripts the stage and its check send, as sent (tests run them in
// PowerShell itself): the removal, which prints each path it removes; the
// listing (core/script_answer.h readCountedList); the count (readCount).
std::string defenderRemoveScript();
std::string defenderListScript();
std::string defenderCountScript();

}  // namespace zam
