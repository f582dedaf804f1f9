#include "sink/report.h"

#include "core/text.h"
#include "win/files.h"

namespace zam {

RunReport reportOf(const Logger& l) {
  RunReport r;
  if (l.LogCreated()) r.log = l.LogPath();
  r.logError = l.LogProblem();
  r.checks = l.Checks();
  r.actions = l.Actions();
  return r;
}

Error writeReport(std::string_view path, const RunReport& report) {
  // Every text as the console and the log show it, so that the report can
  // be matched against them and no outside text reads differently there.
  RunReport shown = report;
  for (std::string* text : {&shown.log, &shown.logError, &shown.undo}) *text = shownText(*text);
  for (CheckRecord& c : shown.checks) c.text = shownText(c.text);
  for (ActionRecord& a : shown.actions) {
    a.target = shownText(a.target);
    a.error = shownText(a.error);
  }
  return win::replaceFile(path, formatReport(shown));
}

}  // namespace zam
