/*
 * Formats a child's exit code as text: decimal below 65536, hexadecimal from there up.
 */
#include "core/error.h"

#include <cstdio>

namespace zam {

std::string exitStatusText(uint32_t code) {
  char buf[32];
  if (code < 65536) {
    std::snprintf(buf, sizeof buf, "exit status %u", static_cast<unsigned>(code));
  } else {
    std::snprintf(buf, sizeof buf, "exit status 0x%x", static_cast<unsigned>(code));
  }
  return buf;
}

}  // namespace zam
