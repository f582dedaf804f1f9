#pragma once
// Stage 9: a fresh look at every kind of trace, nine checks in order.

namespace zam {
class Logger;
class UserHives;

void verifyRemoval(Logger* l, const UserHives& hives);

}  // namespace zam
