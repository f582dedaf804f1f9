#pragma once
// The exact texts the run log writes, on the console and in the file. The
// message is inserted verbatim: it is never read as a format.

#include <string>
#include <string_view>

namespace zam {

std::string logHeader(std::string_view rfc3339);                    // "== force uninstall <t> ==\n"
std::string consoleLine(std::string_view msg);                       // "  <msg>\n"
std::string fileLine(std::string_view clock, std::string_view msg);  // "[<clock>] <msg>\n"
std::string consoleHeading(std::string_view msg);                    // "\n[<msg>]\n"
std::string fileHeading(std::string_view msg);                       // "\n== <msg> ==\n"
std::string checkLine(bool ok, std::string_view what);               // "[OK] <what>" / "[FAIL] <what>"

}  // namespace zam
