// When one stretch of samples continues the one before it: the one rule of
// import (record after record), of the mseed export (block after block), of
// gaps and of check. A stretch continues when its first sample lies within
// the tolerance of one sample period after the last sample before it; the
// tolerance is half a sample period unless given (--tolerance SECONDS), as
// libmseed's trace lists and the field's tools judge it. Each stretch keeps
// its own time: a clock that drifts within the tolerance makes no gaps.
#pragma once
#include <cstdint>

#include "cli.h"

namespace inspector {

// A gap or overlap between two stretches: the time from the last sample of
// one to the first of the next, less one sample period. Positive for a gap,
// negative for an overlap; `found` when it is beyond the tolerance.
struct Discontinuity {
  bool found = false;
  int64_t lastUs = 0, nextUs = 0;  // last sample before, first sample after
  double seconds = 0;              // missing (> 0) or doubled (< 0) time
  double samples = 0;              // the same in sample periods
};

class ContinuityRule {
 public:
  // A negative tolerance: half a sample period of the rate at hand.
  explicit ContinuityRule(double toleranceSeconds = -1) : toleranceSeconds_(toleranceSeconds) {}
  Discontinuity between(int64_t previousLastUs, int64_t nextFirstUs, double rate) const;
  bool continues(int64_t previousLastUs, int64_t nextFirstUs, double rate) const {
    return rate > 0 && !between(previousLastUs, nextFirstUs, rate).found;
  }

 private:
  double toleranceSeconds_;
};

// The rule of a command's --tolerance SECONDS (a number of seconds, 0 or
// more); false with a message reported when it is none.
bool continuityRuleOf(const Args& args, ContinuityRule* rule, int* exitCode);

}  // namespace inspector
