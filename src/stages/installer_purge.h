#pragma once
// Stage 3: the product's registration in the Windows Installer database, in
// every context the Installer knows (per machine, per user, managed), its
// cached package, and its entries in Programs and Features.

namespace zam {
class Logger;
class UserHives;

// How long the purge waits for another installation to end.
inline constexpr unsigned kInstallerWaitSeconds = 60;

// Waits for an installation in progress (up to kInstallerWaitSeconds) and
// holds the Installer's execution mutex while it purges; if the
// installation is still running after the wait, purges nothing and marks
// the run failed.
void PurgeInstallerDatabase(Logger* l, const UserHives& hives);
// The same with a wait of `waitSeconds`.
void purgeInstallerDatabaseWaiting(Logger* l, const UserHives& hives, unsigned waitSeconds);

// Lists every key, value and cached package the purge would delete (and
// says when an installation is in progress); changes nothing, waits for
// nothing.
void PreviewInstallerDatabase(Logger* l, const UserHives& hives);

}  // namespace zam
