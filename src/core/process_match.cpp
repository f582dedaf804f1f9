/*
 * Builds the fixed list of process-ending steps from the profile tables, and decides for each
 * process, by its list name and image path, whether a step takes it. processSteps builds the list
 * on its first call and hands out the same list afterwards. stepSelects compares a folder step's
 * whole path without regard to case. A leftover step needs a matching name and a path that
 * isUnderInstallDir accepts.
 */
#include "core/process_match.h"

#include <string>

#include "core/casefold.h"
#include "core/install_match.h"
#include "core/profile.h"
#include "core/winpath.h"

namespace zam {

namespace {

std::string_view withoutExe(std::string_view name) {
  constexpr std::string_view kExe = ".exe";
  if (name.ends_with(kExe)) name.remove_suffix(kExe.size());
  return name;
}

}  // namespace

bool nameMatchesExecutable(std::string_view name, std::string_view exe) {
  return equalFold(withoutExe(name), withoutExe(exe));
}

const std::vector<ProcessStep>& processSteps() {
  static const std::vector<ProcessStep> steps = [] {
    std::vector<ProcessStep> out;
    for (std::string_view dir : profile::InstallDirs) {
      for (std::string_view exe : profile::Executables) out.push_back({dir, exe});
    }
    // Leftover steps come after all folder steps. With two folders and two programs, that gives
    // four folder steps and then two leftover ones, six in all.
    for (std::string_view exe : profile::Executables) out.push_back({{}, exe});
    return out;
  }();
  return steps;
}

bool stepSelects(const ProcessStep& step, std::string_view name, std::string_view path) {
  if (path.empty()) return false;
  if (!step.dir.empty()) return equalFold(path, joinPath({step.dir, step.exe}));
  return nameMatchesExecutable(name, step.exe) && isUnderInstallDir(path);
}

bool mayBeProductProgram(std::string_view name) {
  // A folder step compares the whole path, and so the file name, by case
  // folding alone; a leftover step by nameMatchesExecutable.
  for (std::string_view exe : profile::Executables) {
    // equalFold takes "PROXY.EXE", whose upper-case extension withoutExe leaves in place;
    // nameMatchesExecutable takes "proxy" given without an extension.
    if (equalFold(name, exe) || nameMatchesExecutable(name, exe)) return true;
  }
  return false;
}

}  // namespace zam
