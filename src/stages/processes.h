#pragma once
// Stage 1: the product's running processes.

namespace zam {
class Logger;

// Terminates by full target path, then by name under the install folders,
// then checks that none is left.
void KillProcesses(Logger* l);

// A process named like a product executable runs from the product's folders.
bool hasMatchingProcess();

}  // namespace zam
