#pragma once
// Stage 9, and the -check mode: a fresh look at every kind of trace, eleven
// checks in a fixed order, each made whatever the others gave. Only proof of
// absence passes a check: a look that could not be made fails it, with the
// reason.

namespace zam {
class Logger;
class UserHives;

void verifyRemoval(Logger* l, const UserHives& hives);

// What the verification would look at, one line per check; looks at nothing.
void PreviewVerification(Logger* l);

}  // namespace zam
