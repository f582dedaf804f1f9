#pragma once
// The -report file: the run's JSON account, replaced atomically so that a
// collector never reads half of it.

#include <string_view>

#include "core/error.h"
#include "core/report.h"
#include "sink/logger.h"

namespace zam {

// The report of a run from what `l` recorded: its checks and actions, the
// log's path (or why there is none), the deletes left for the restart; and
// the computer and the account it ran on.
RunReport reportOf(const Logger& l);

// Writes `report` as UTF-8 JSON to `path`: to a new file beside it first,
// then renamed over it.
Error writeReport(std::string_view path, const RunReport& report);

}  // namespace zam
