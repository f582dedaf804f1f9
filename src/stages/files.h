#pragma once
// Stage 4: install folders, data folder, shortcuts and backups.

#include <string>
#include <string_view>

namespace zam {
class Logger;

void DeleteFiles(Logger* l);

// The PowerShell fallback for an install folder that ordinary deletion left
// behind; the folder is a literal PowerShell reads back unchanged.
std::string fallbackScript(std::string_view dir);

}  // namespace zam
