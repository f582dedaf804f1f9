#include "stages/preview.h"

#include "sink/logger.h"

namespace zam {

void previewTargets(Logger* l, const std::vector<Target>& targets) {
  if (targets.empty()) {
    l->Log("nothing to do");
    return;
  }
  for (const Target& t : targets) {
    l->Log(previewLine(t));
    l->Action(t.kind, t.target, Outcome::Would);
  }
}

}  // namespace zam
