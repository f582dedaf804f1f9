#pragma once
// Stage 1: the product's running processes.

#include <string_view>

namespace zam {
class Logger;

// Terminates by full target path, then by name under the install folders,
// then checks that none is left.
void KillProcesses(Logger* l);

// A process named like a product executable runs from the product's folders.
bool hasMatchingProcess();

// `name` and `exe` are equal without regard to case once a trailing ".exe",
// in exactly that lower-case spelling, is dropped from each.
bool nameMatchesExecutable(std::string_view name, std::string_view exe);

}  // namespace zam
