#pragma once
// Which running programs are the product's, judged by the name the process
// list gives and the image path read from the process.

#include <string_view>
#include <vector>

namespace zam {

// `name` and `exe` are equal without regard to case once a trailing ".exe",
// in exactly that lower-case spelling, is dropped from each.
bool nameMatchesExecutable(std::string_view name, std::string_view exe);

// One step of ending the product's processes. With a folder: the program at
// exactly that path (without regard to case). Without one: a "leftover",
// a copy of the program named like it anywhere under the product's folders
// or in a folder named after the product (isUnderInstallDir).
struct ProcessStep {
  std::string_view dir;  // empty for the leftover step
  std::string_view exe;
};

// Every install folder with every program, in the profile's order, then one
// leftover step per program.
const std::vector<ProcessStep>& processSteps();

// Whether `step` takes the process with this list name and image path. An
// empty path (not read) is taken by none.
bool stepSelects(const ProcessStep& step, std::string_view name, std::string_view path);

// Whether some step could take a process of this name with the right path:
// such a process whose path cannot be read leaves the answer open.
bool mayBeProductProgram(std::string_view name);

}  // namespace zam
