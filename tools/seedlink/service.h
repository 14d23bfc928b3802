// rbf-seedlink as a service of the operating system. On Windows, through the
// service manager:
//   rbf-seedlink --install-service [--log FILE] OPTIONS...   registers service
//       "rbf-seedlink" (started by hand or `sc start rbf-seedlink`, restarted
//       on failure, as LocalService), to run with OPTIONS, logging to FILE
//       (default %ProgramData%\vostrel\rbf-seedlink.log);
//   rbf-seedlink --remove-service                           stops and removes it;
//   rbf-seedlink --service LOG OPTIONS...                   how the manager starts it:
//       the server runs as a child process writing to LOG; a stop ends it.
// On Linux the systemd unit runs the program as it is (packaging/systemd).
#pragma once

namespace seedlink {

// Runs `serve` (the program's own main) for the command line, or does one of
// the service commands above; returns the exit status.
int runWithServiceCommands(int argc, char** argv, int (*serve)(int, char**));

}  // namespace seedlink
