#include "stages/probe.h"

#include "sink/logger.h"

namespace zam {

void Probe::add(const Probe& other) {
  // The states are declared from the least to the most telling.
  if (other.state > state) *this = other;
}

void checkProbe(Logger* l, const Probe& probe, std::string_view what) {
  if (probe.state == Probe::State::Unknown) {
    l->Check(false, std::string(what) + " (could not check: " + probe.reason + ")");
    return;
  }
  if (probe.state == Probe::State::UntilRestart) {
    l->CheckUntilRestart(what);
    return;
  }
  l->Check(probe.clean(), what);
}

}  // namespace zam
