#pragma once
// The preview's account of one stage: what it would act on, changing nothing.

#include <string>
#include <string_view>
#include <vector>

#include "core/actions.h"

namespace zam {
class Logger;

// One "would ..." line and one action with outcome "would" per target, in
// order. A target an earlier stage of the preview has listed already is not
// listed again: the removal meets it gone. With nothing left to list, the
// line `nothing` says so.
void previewTargets(Logger* l, const std::vector<Target>& targets, std::string_view nothing = "nothing to do");

// The same for a listing that may have been cut short: `unknown` (empty
// when the listing was whole) follows as "could not check: <unknown>", in
// place of "nothing to do", which would claim what the listing cannot show.
void previewFound(Logger* l, const std::vector<Target>& targets, const std::string& unknown);

}  // namespace zam
