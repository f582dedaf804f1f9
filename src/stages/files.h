#pragma once
// Stage 4: install folders, data folder, shortcuts and backups.

namespace zam {
class Logger;

void DeleteFiles(Logger* l);

}  // namespace zam
