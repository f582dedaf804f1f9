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
// For the check "No Defender exclusions": a count of them.
Probe defenderProbe();

}  // namespace zam
