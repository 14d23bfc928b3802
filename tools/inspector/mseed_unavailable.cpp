// The miniSEED export needs libmseed, which exists for the Linux build only.
#include "commands.h"

namespace inspector {

int runMseed(const Args&) {
  return fail(kExitCannotRun, "miniSEED export is not part of this build (libmseed is available on Linux only)");
}

}  // namespace inspector
