#pragma once
// The preview's account of one stage: what it would act on, changing nothing.

#include <vector>

#include "core/actions.h"

namespace zam {
class Logger;

// One "would ..." line and one action with outcome "would" per target, in
// order; "nothing to do" when there is none.
void previewTargets(Logger* l, const std::vector<Target>& targets);

}  // namespace zam
