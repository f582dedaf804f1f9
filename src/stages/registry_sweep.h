#pragma once
// Stage 8: leftover product keys below SOFTWARE and HKCR Installer\Products.

namespace zam {
class Logger;

void SweepRegistry(Logger* l);

}  // namespace zam
