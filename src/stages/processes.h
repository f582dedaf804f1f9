#pragma once
// Stage 1: the product's running processes.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/actions.h"
#include "core/process_match.h"
#include "stages/probe.h"
#include "win/process.h"

namespace zam {
class Logger;

// A process the removal would end, as the listing showed it.
struct ProductProcess {
  uint32_t pid = 0;
  std::string name;
  std::string path;
  bool leftover = false;  // taken by a leftover step, not at an install path
};

// What one listing shows: every process some step of processSteps() takes,
// once, in the order of the steps; and whether the listing proves that
// nothing else is there (a listing cut short, or a process named like a
// product program whose image path cannot be read, leaves it open).
struct ProcessFinding {
  std::vector<ProductProcess> processes;
  std::string unknown;  // why the listing proves nothing more; empty when it does
  // Present when a process was found, else unknown for `unknown`, else absent.
  Probe probe() const;
};
ProcessFinding findProductProcesses(const win::ProcessListing& listing);

// Ends the product's programs step by step, each step on a listing of its
// own so that a process started meanwhile is seen too, then checks that
// none is left.
void KillProcesses(Logger* l);

// Lists the processes KillProcesses would end; ends nothing.
void PreviewProcesses(Logger* l);

// Ends one found process, when the process with its id still runs the image
// path it was found with, and records the action: done when it has ended
// (waited for a moment), failed with the reason, skipped when it is no
// longer the process that was found.
Outcome endProductProcess(Logger* l, const ProductProcess& p);

// A fresh listing: present when a product process runs, unknown when the
// listing cannot prove that none does.
Probe processProbe();


}  // namespace zam
