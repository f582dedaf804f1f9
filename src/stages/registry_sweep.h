#pragma once
// Stage 8: leftover product keys directly below SOFTWARE (of HKLM, of its
// 32-bit view SOFTWARE\WOW6432Node and of every user's hive) and in HKCR
// Installer\Products, each with everything below it.

#include "stages/probe.h"

namespace zam {
class Logger;
class UserHives;

void SweepRegistry(Logger* l, const UserHives& hives);
// Lists every key the sweep would delete; changes nothing.
void PreviewSweep(Logger* l, const UserHives& hives);

// "No ZAM Proxy Manager keys below SOFTWARE": no key named with the
// product's words directly below SOFTWARE of HKLM, of its 32-bit view or
// of any user's registry; no answer when a SOFTWARE key or a user's registry could not be
// looked into.
Probe softwareKeysProbe(const UserHives& hives);

}  // namespace zam
