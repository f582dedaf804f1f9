#pragma once
// Stage 9: a fresh look at every kind of trace, nine checks in order.

namespace zam {
class Logger;

void verifyRemoval(Logger* l);

}  // namespace zam
