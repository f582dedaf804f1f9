/*
 * Builds each log text by appending its fixed pieces and the message in order, so nothing in a
 * message is interpreted.
 */
#include "core/logformat.h"

namespace zam {

namespace {
std::string concat(std::initializer_list<std::string_view> parts) {
  std::string out;
  for (std::string_view p : parts) out.append(p);
  return out;
}
}  // namespace

std::string logHeader(std::string_view rfc3339) { return concat({"== force uninstall ", rfc3339, " ==\n"}); }
std::string consoleLine(std::string_view msg) { return concat({"  ", msg, "\n"}); }
std::string fileLine(std::string_view clock, std::string_view msg) { return concat({"[", clock, "] ", msg, "\n"}); }
std::string consoleHeading(std::string_view msg) { return concat({"\n[", msg, "]\n"}); }
std::string fileHeading(std::string_view msg) { return concat({"\n== ", msg, " ==\n"}); }
// Unlike the other texts, a check line ends without a newline, so it can itself be the message
// passed to consoleLine or fileLine.
std::string checkLine(bool ok, std::string_view what) { return concat({ok ? "[OK] " : "[FAIL] ", what}); }

}  // namespace zam
