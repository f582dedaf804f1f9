#pragma once
// The tool's version as the build set it: the project's version and the
// commit it was built from, "1.3.0+414ed9f" ("1.3.0+unknown" when the
// build had no git repository to ask). -version prints it, the report holds it.

#include <string_view>

namespace zam {

std::string_view toolVersion();

}  // namespace zam
