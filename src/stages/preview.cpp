/*
 * Writes the preview's "would" lines while skipping any target whose kind and case-folded name an
 * earlier stage already recorded as Would, so each target is listed once in a preview.
 */
#include "stages/preview.h"

#include "core/casefold.h"
#include "sink/logger.h"

namespace zam {

namespace {

bool listedBefore(const Logger& l, const Target& t) {
  for (const ActionRecord& a : l.Actions()) {
    if (a.outcome == Outcome::Would && a.kind == t.kind && equalFold(a.target, t.target)) return true;
  }
  return false;
}

}  // namespace

void previewTargets(Logger* l, const std::vector<Target>& targets, std::string_view nothing) {
  bool listed = false;
  for (const Target& t : targets) {
    if (listedBefore(*l, t)) continue;
    l->Log(previewLine(t));
    l->Action(t.kind, t.target, Outcome::Would);
    listed = true;
  }
  if (!listed) l->Log(nothing);
}

void previewFound(Logger* l, const std::vector<Target>& targets, const std::string& unknown) {
  // With targets, they are listed and then the unknown line follows. With none and unknown set,
  // only "could not check" is logged.
  if (!targets.empty() || unknown.empty()) previewTargets(l, targets);
  if (!unknown.empty()) l->Log("could not check: " + unknown);
}

}  // namespace zam
