#include "win/runner.h"  // the declaration, so that the two cannot disagree
const unsigned zam::win::kChildTimeLimitDivisor = 30;
