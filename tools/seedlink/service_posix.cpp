// Linux: no service commands; systemd runs the program as it is (service.h).
#include "service.h"

namespace seedlink {

int runWithServiceCommands(int argc, char** argv, int (*serve)(int, char**)) { return serve(argc, argv); }

}  // namespace seedlink
