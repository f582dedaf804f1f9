#pragma once
// Stage 6: the product's entries in the machine-wide PATH.

namespace zam {
class Logger;

void CleanPATH(Logger* l);

}  // namespace zam
