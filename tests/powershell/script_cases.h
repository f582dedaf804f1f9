#pragma once
// What the two test files of powershell_scripts share: the cases' folder and
// the state the stand-ins start from and leave (see script_cases.cpp).

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

namespace zam::test {

using Lines = std::vector<std::string>;

struct Task {
  std::string folder;
  std::string name;
  Lines programs;
};

struct State {
  Lines exclusions;
  std::optional<std::string> path;
  std::string pathType;  // as Set-ItemProperty -Type was given, when it was
  std::vector<Task> tasks;
  Lines filters;
  Lines removed;

  std::string text() const {
    std::string out;
    for (const std::string& p : exclusions) out += "exclusion\t" + p + "\n";
    if (path) out += "path\t" + *path + "\n";
    if (!pathType.empty()) out += "pathtype\t" + pathType + "\n";
    for (const Task& t : tasks) {
      out += "task\t" + t.folder + "\t" + t.name;
      for (const std::string& p : t.programs) out += "\t" + p;
      out += "\n";
    }
    for (const std::string& p : filters) out += "filter\t" + p + "\n";
    for (const std::string& p : removed) out += "removed\t" + p + "\n";
    return out;
  }
};

// Paths and names with every character that could end a literal, start an
// expansion or split a command: ' " $ ` ; a typographic quote, non-ASCII.
inline const std::string kHostileDir = "C:\\Users\\o'brien \"x\" $env:TEMP `t; é 日本\\ZAM Proxy Manager";
inline const std::string kHostileTail = "C:\\Daten\\zam proxy manager\\$(Get-Date)’s cache ";
inline const std::string kProgramFiles = "C:\\Program Files\\ZAM Proxy Manager";

// The folder that holds each case's folder, as ZAM_SCRIPT_CASES names it.
inline std::string casesDir() {
  const char* dir = std::getenv("ZAM_SCRIPT_CASES");
  return dir ? dir : "";
}

}  // namespace zam::test
