#pragma once
// Stage 3: the product's registration in the Windows Installer database.

namespace zam {
class Logger;

void PurgeInstallerDatabase(Logger* l);

}  // namespace zam
