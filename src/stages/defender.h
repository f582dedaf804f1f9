#pragma once
// Stage 5: Microsoft Defender exclusion paths naming the product.

namespace zam {
class Logger;

void RemoveDefenderExclusions(Logger* l);

}  // namespace zam
