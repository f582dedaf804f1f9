#pragma once
// Stage 6: the product's entries in the machine-wide PATH.

#include <string>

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

// The scripts the stage and its check send, as sent (tests run them in
// PowerShell itself): the listing of the product's entries
// (core/script_answer.h readCountedList); the rewrite, which answers
// "removed" or "not_present"; the check (readDirtyOrClean).
std::string pathListScript();
std::string pathCleanScript();
std::string pathProbeScript();

}  // namespace zam
