#pragma once
// Stage 6: the product's entries in the machine-wide PATH.

#include "stages/probe.h"

namespace zam {
class Logger;

// Lists the entries, rewrites the Path without them, then lists again: one
// action per entry, done when it is no longer there.
void CleanPATH(Logger* l);
// The entries the removal would drop, from a read-only listing.
void PreviewPATH(Logger* l);
// For the check "PATH clean": dirty or clean.
Probe pathProbe();

}  // namespace zam
