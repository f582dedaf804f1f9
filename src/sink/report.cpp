#include "sink/report.h"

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

Error writeReport(std::string_view path, const RunReport& report) { return win::replaceFile(path, formatReport(report)); }

}  // namespace zam
