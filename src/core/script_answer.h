#pragma once
// Reading what a PowerShell query printed. Only an answer in the form the
// query was written to give counts: anything else (no output, a warning, a
// list cut short) is no answer, and the error says what was there instead.
// Line ends may be LF or CR LF, as PowerShell writes them.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace zam {

// "unexpected output: <first non-blank line>", the line trimmed, at most 60
// characters (longer ones cut, with "..."), unprintable characters and
// malformed UTF-8 shown as '?'; "no output" when there is nothing but
// white space.
std::string unexpectedOutput(std::string_view output);

// One count: decimal digits (at most nine), white space around allowed.
Result<uint32_t> readCount(std::string_view output);

// Exactly `n` lines, each one count as readCount takes it; blank lines after
// the last allowed.
Result<std::vector<uint32_t>> readCounts(std::string_view output, size_t n);

// "dirty" gives true, "clean" false (white space around allowed).
Result<bool> readDirtyOrClean(std::string_view output);

// A count on the first line, then exactly that many non-empty lines: the
// items, as printed apart from the CR of a CR LF end. Only blank lines may
// follow them.
Result<std::vector<std::string>> readCountedList(std::string_view output);

// Every non-blank line, trimmed, in order; each must hold `name` (without
// regard to case), or the answer is refused, naming the first line that does
// not.
Result<std::vector<std::string>> readLinesNaming(std::string_view output, std::string_view name);

}  // namespace zam
