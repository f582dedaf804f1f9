#include "sink/report.h"

#include "win/files.h"

namespace zam {

RunReport reportOf(const Logger& l) {
  RunReport r;
  if (l.LogCreated()) r.log = l.LogPath();
  r.logError = l.LogProblem();
  r.checks = l.Checks();
  r.actions = l.Actions();
  r.needsYou = l.NeedsYouList();
  return r;
}

Error writeReport(std::string_view path, const RunReport& report) { return win::replaceFile(path, formatReport(report)); }

}  // namespace zam
