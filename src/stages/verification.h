#pragma once
// Stage 9: a fresh look at every kind of trace, eight checks in order.

namespace zam {
class Logger;

void verifyRemoval(Logger* l);

}  // namespace zam
