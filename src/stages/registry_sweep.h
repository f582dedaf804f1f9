#pragma once
// Stage 8: leftover product keys directly below SOFTWARE (of HKLM and of
// every user's hive) and in HKCR Installer\Products.

namespace zam {
class Logger;
class UserHives;

void SweepRegistry(Logger* l, const UserHives& hives);
// Lists every key the sweep would delete; changes nothing.
void PreviewSweep(Logger* l, const UserHives& hives);

}  // namespace zam
