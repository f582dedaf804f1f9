#include "sink/report.h"

#include "core/text.h"
#include "win/files.h"
#include "win/system.h"
#include "win/token.h"

namespace zam {

RunReport reportOf(const Logger& l) {
  RunReport r;
  if (l.LogCreated()) r.log = l.LogPath();
  r.logError = l.LogProblem();
  r.checks = l.Checks();
  r.actions = l.Actions();
  r.restartPending = l.ScheduledFiles().size();
  // The machine and the account as the system names them; one that cannot
  // be read is null in the report rather than a guess.
  r.computer = win::computerName().value;
  r.computerDns = win::computerDnsName().value;
  r.account = win::currentAccountName().value;
  r.accountSid = win::currentUserSid().value;
  r.needsYou = l.NeedsYouList();
  return r;
}

Error writeReport(std::string_view path, const RunReport& report) {
  // Every text as the console and the log show it, so that the report can
  // be matched against them and no outside text reads differently there.
  RunReport shown = report;
  for (std::string* text : {&shown.log, &shown.logError, &shown.undo, &shown.computer, &shown.computerDns, &shown.account}) *text = shownText(*text);
  for (CheckRecord& c : shown.checks) c.text = shownText(c.text);
  for (ActionRecord& a : shown.actions) {
    a.target = shownText(a.target);
    a.error = shownText(a.error);
  }
  for (NeedsYouRecord& n : shown.needsYou) {
    n.trace = shownText(n.trace);
    n.action = shownText(n.action);
  }
  return win::replaceFile(path, formatReport(shown));
}

}  // namespace zam
