#include "stages/processes.h"

#include <algorithm>
#include <string>
#include <vector>

#include "core/actions.h"
#include "sink/logger.h"
#include "stages/preview.h"
#include "win/error.h"
#include "win/winapi.h"

namespace zam {

namespace {

constexpr std::string_view kCheck = "No ZAM Proxy Manager processes running";

// TerminateProcess only asks for the end; a process stuck in a driver call
// can take a while to go, and one that has not gone by then is reported.
constexpr uint32_t kEndWaitMilliseconds = 5000;
constexpr std::string_view kEndWaitText = "still running 5 s after it was ended";

bool found(const ProcessFinding& f, uint32_t pid) {
  return std::any_of(f.processes.begin(), f.processes.end(), [pid](const ProductProcess& p) { return p.pid == pid; });
}

// The steps from `first` up to `last` applied to one listing.
ProcessFinding findInSteps(const win::ProcessListing& listing, size_t first, size_t last) {
  ProcessFinding finding;
  const std::vector<ProcessStep>& steps = processSteps();
  for (size_t s = first; s < last; ++s) {
    for (const win::processInfo& p : listing.processes) {
      if (!stepSelects(steps[s], p.name, p.path) || found(finding, p.pid)) continue;
      finding.processes.push_back({p.pid, p.name, p.path, steps[s].dir.empty()});
    }
  }

  if (listing.error) {
    finding.unknown = "cannot list the processes: " + win::errorText(listing.error);
    return finding;
  }
  for (const win::processInfo& p : listing.processes) {
    if (!p.path.empty() || !mayBeProductProgram(p.name)) continue;
    finding.unknown = "cannot read the image path of PID " + std::to_string(p.pid) + " (" + p.name + "): " +
                      (p.pathError ? win::errorText(p.pathError) : std::string("none given"));
    break;
  }
  return finding;
}

std::string label(const ProductProcess& p) {
  return "PID " + std::to_string(p.pid) + " (" + p.name + ") " + p.path;
}

}  // namespace

Probe ProcessFinding::probe() const {
  if (!processes.empty()) return Probe::present();
  if (!unknown.empty()) return Probe::unknown(unknown);
  return Probe::absent();
}

ProcessFinding findProductProcesses(const win::ProcessListing& listing) {
  return findInSteps(listing, 0, processSteps().size());
}

Outcome endProductProcess(Logger* l, const ProductProcess& p) {
  auto outcome = [&](Outcome o, std::string why = {}) {
    if (o == Outcome::Failed) l->Log("  not ended: " + why);
    if (o == Outcome::Skipped) l->Log("  left running: " + why);
    l->Action(ActionKind::Process, p.path, o, std::move(why));
    return o;
  };

  Result<win::Handle> process =
      win::openProcess(p.pid, PROCESS_QUERY_LIMITED_INFORMATION | PROCESS_TERMINATE | SYNCHRONIZE);
  if (process.error) {
    // No process has the id any more: the one found has ended.
    if (process.error.code() == ERROR_INVALID_PARAMETER) return outcome(Outcome::Done);
    return outcome(Outcome::Failed, win::errorText(process.error));
  }
  const HANDLE handle = process.value.get();
  if (win::hasExited(handle)) return outcome(Outcome::Done);

  // The id may have gone to another process since the listing: only the
  // image path read through this very handle tells what it runs now.
  Result<std::string> now = win::processImagePath(handle);
  if (now.error) {
    if (win::hasExited(handle)) return outcome(Outcome::Done);
    return outcome(Outcome::Skipped, "its image path cannot be read again: " + win::errorText(now.error));
  }
  if (now.value != p.path) {
    return outcome(Outcome::Skipped, "PID " + std::to_string(p.pid) + " now runs " + now.value);
  }

  if (Error err = win::terminateProcess(handle); err && !win::waitForExit(handle, 0)) {
    return outcome(Outcome::Failed, win::errorText(err));
  }
  if (!win::waitForExit(handle, kEndWaitMilliseconds)) return outcome(Outcome::Failed, std::string(kEndWaitText));
  return outcome(Outcome::Done);
}

void KillProcesses(Logger* l) {
  // A process that could not be ended is not tried again by a later step
  // that takes it too.
  std::vector<uint32_t> failed;
  for (size_t step = 0; step < processSteps().size(); ++step) {
    const ProcessFinding finding = findInSteps(win::listProcesses(), step, step + 1);
    for (const ProductProcess& p : finding.processes) {
      if (std::find(failed.begin(), failed.end(), p.pid) != failed.end()) continue;
      if (p.leftover) {
        l->Log("Killing leftover " + p.name + " PID " + std::to_string(p.pid));
      } else {
        l->Log("Killing PID " + std::to_string(p.pid) + " (" + p.name + ") -> " + p.path);
      }
      if (endProductProcess(l, p) == Outcome::Failed) failed.push_back(p.pid);
    }
  }
  checkProbe(l, processProbe(), kCheck);
}

void PreviewProcesses(Logger* l) {
  const ProcessFinding finding = findProductProcesses(win::listProcesses());
  std::vector<Target> targets;
  for (const ProductProcess& p : finding.processes) targets.push_back({ActionKind::Process, p.path, label(p)});
  previewFound(l, targets, finding.unknown);
}

Probe processProbe() { return findProductProcesses(win::listProcesses()).probe(); }

}  // namespace zam
