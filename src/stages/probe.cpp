#include "stages/probe.h"

#include "sink/logger.h"

namespace zam {

void Probe::add(const Probe& other) {
  if (state == State::Present || other.state == State::Absent) return;
  if (other.state == State::Present || state == State::Absent) *this = other;
}

void checkProbe(Logger* l, const Probe& probe, std::string_view what) {
  if (probe.state == Probe::State::Unknown) {
    l->Check(false, std::string(what) + " (could not check: " + probe.reason + ")");
    return;
  }
  l->Check(probe.clean(), what);
}

}  // namespace zam
