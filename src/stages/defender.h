#pragma once
// Stage 5: Microsoft Defender exclusion paths naming the product.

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

}  // namespace zam
