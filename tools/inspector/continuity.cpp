#include "continuity.h"

#include <cmath>
#include <cstdlib>
#include <string>

namespace inspector {

Discontinuity ContinuityRule::between(int64_t previousLastUs, int64_t nextFirstUs, double rate) const {
  Discontinuity d;
  if (!(rate > 0)) return d;
  d.lastUs = previousLastUs;
  d.nextUs = nextFirstUs;
  const double offUs = static_cast<double>(nextFirstUs - previousLastUs) - 1e6 / rate;
  d.seconds = offUs / 1e6;
  d.samples = d.seconds * rate;
  const double toleranceUs = (toleranceSeconds_ < 0 ? 0.5 / rate : toleranceSeconds_) * 1e6;
  // In microseconds, as the times are held; a nanosecond more so that a
  // tolerance of 0.0001 s takes 100 us whatever the rounding of its double.
  d.found = std::fabs(offUs) > toleranceUs + 1e-3;
  return d;
}

bool continuityRuleOf(const Args& args, ContinuityRule* rule, int* exitCode) {
  *rule = ContinuityRule();
  const std::string* v = args.value("--tolerance");
  if (!v) return true;
  char* end = nullptr;
  const double seconds = std::strtod(v->c_str(), &end);
  if (v->empty() || *end != '\0' || !(seconds >= 0) || !std::isfinite(seconds)) {
    *exitCode = fail(kExitCannotRun, "--tolerance wants seconds (0 or more), not '" + *v + "'");
    return false;
  }
  *rule = ContinuityRule(seconds);
  return true;
}

}  // namespace inspector
