// Windows: rbf-seedlink as a service of the service manager (service.h).
#include "service.h"

#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "utf8_path.h"

namespace seedlink {
namespace {

char kName[] = "rbf-seedlink";
char kDescription[] = "Serves ring buffer files over SeedLink 3.1 (TCP and WebSocket); see rbf-seedlink --help.";

int failed(const char* what) {
  std::fprintf(stderr, "rbf-seedlink: %s failed (Windows error %lu)\n", what, GetLastError());
  return 1;
}

// A handle of the service manager, closed when it goes.
class ScHandle {
 public:
  explicit ScHandle(SC_HANDLE h) : h_(h) {}
  ~ScHandle() {
    if (h_) CloseServiceHandle(h_);
  }
  ScHandle(const ScHandle&) = delete;
  ScHandle& operator=(const ScHandle&) = delete;
  SC_HANDLE get() const { return h_; }

 private:
  SC_HANDLE h_;
};

// Names are UTF-8 here, as on the command line (wmain): Windows gets them as UTF-16.
std::string defaultLog() {
  wchar_t dir[MAX_PATH];
  const DWORD n = GetEnvironmentVariableW(L"ProgramData", dir, MAX_PATH);
  return (n > 0 && n < MAX_PATH ? rbf::utf8Of(dir) : std::string("C:\\ProgramData")) + "\\vostrel\\rbf-seedlink.log";
}

// This program's own file; empty when Windows does not say.
std::string programPath() {
  wchar_t exe[MAX_PATH];
  const DWORD n = GetModuleFileNameW(nullptr, exe, MAX_PATH);
  return n == 0 || n == MAX_PATH ? std::string() : rbf::utf8Of(exe);
}

// Registers the service to run `serve` with `options`, once they check.
int install(int argc, char** argv, int (*serve)(int, char**)) {
  std::string log = defaultLog();
  std::vector<std::string> options;
  for (int i = 2; i < argc; ++i) {
    if (std::strcmp(argv[i], "--log") == 0 && i + 1 < argc)
      log = argv[++i];
    else
      options.push_back(argv[i]);
  }
  // The configuration and rings as the service will see them at its start.
  std::vector<std::string> check = {argv[0]};
  check.insert(check.end(), options.begin(), options.end());
  check.push_back("--check-config");
  std::vector<char*> checkArgv;
  for (std::string& a : check) checkArgv.push_back(a.data());
  checkArgv.push_back(nullptr);
  if (const int rc = serve(static_cast<int>(check.size()), checkArgv.data()); rc != 0) return rc;

  const std::string exe = programPath();
  if (exe.empty()) return failed("GetModuleFileName");
  std::string command = "\"" + exe + "\" --service \"" + log + "\"";
  for (const std::string& o : options) {
    if (o.find('"') != std::string::npos) {
      std::fprintf(stderr, "rbf-seedlink: an option of the service cannot hold a quote: %s\n", o.c_str());
      return 2;
    }
    command += " \"" + o + "\"";
  }
  const size_t slash = log.find_last_of("\\/");
  if (slash != std::string::npos) CreateDirectoryW(rbf::widePath(log.substr(0, slash).c_str()).c_str(), nullptr);

  ScHandle manager(OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CREATE_SERVICE));
  if (!manager.get()) return failed("OpenSCManager");
  ScHandle service(CreateServiceW(manager.get(), L"rbf-seedlink", L"rbf-seedlink (SeedLink server)", SERVICE_ALL_ACCESS,
                                  SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL,
                                  rbf::widePath(command.c_str()).c_str(), nullptr, nullptr, nullptr,
                                  L"NT AUTHORITY\\LocalService", L""));
  if (!service.get()) return failed("CreateService");
  // Described, and restarted after 5 s when it fails (also by exiting with an error).
  SERVICE_DESCRIPTIONA description = {kDescription};
  SC_ACTION restart = {SC_ACTION_RESTART, 5000};
  SERVICE_FAILURE_ACTIONSA actions = {86400, nullptr, nullptr, 1, &restart};
  SERVICE_FAILURE_ACTIONS_FLAG onError = {TRUE};
  if (!ChangeServiceConfig2A(service.get(), SERVICE_CONFIG_DESCRIPTION, &description))
    std::fprintf(stderr, "rbf-seedlink: the service manager kept no description (Windows error %lu)\n", GetLastError());
  if (!ChangeServiceConfig2A(service.get(), SERVICE_CONFIG_FAILURE_ACTIONS, &actions) ||
      !ChangeServiceConfig2A(service.get(), SERVICE_CONFIG_FAILURE_ACTIONS_FLAG, &onError))
    std::fprintf(stderr, "rbf-seedlink: the service manager kept no restart rule (Windows error %lu)\n",
                 GetLastError());
  std::printf("rbf-seedlink: service %s installed (sc start %s), logging to %s\n", kName, kName, log.c_str());
  return 0;
}

int remove() {
  ScHandle manager(OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CONNECT));
  if (!manager.get()) return failed("OpenSCManager");
  ScHandle service(OpenServiceA(manager.get(), kName, SERVICE_STOP | SERVICE_QUERY_STATUS | DELETE));
  if (!service.get()) return failed("OpenService");
  SERVICE_STATUS status;
  if (ControlService(service.get(), SERVICE_CONTROL_STOP, &status)) {
    for (int i = 0; i < 100 && QueryServiceStatus(service.get(), &status) && status.dwCurrentState != SERVICE_STOPPED;
         ++i)
      Sleep(100);
  }
  if (!DeleteService(service.get())) return failed("DeleteService");
  std::printf("rbf-seedlink: service %s removed\n", kName);
  return 0;
}

// The running service: the server as a child process whose standard output
// and error are the log file (a service has no standard handles of its own);
// a stop from the manager ends the child (the rings are only read, so nothing
// is lost). When the server ends by itself, the service stops with its exit
// status, and the manager's restart rule applies.
std::string logPath;
std::string serverCommand;
SERVICE_STATUS_HANDLE statusHandle = nullptr;
HANDLE server = nullptr;
volatile LONG stopping = 0;

void report(DWORD state, DWORD exitCode) {
  SERVICE_STATUS s = {};
  s.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
  s.dwCurrentState = state;
  s.dwControlsAccepted = state == SERVICE_RUNNING ? SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN : 0;
  s.dwWin32ExitCode = exitCode == 0 ? NO_ERROR : ERROR_SERVICE_SPECIFIC_ERROR;
  s.dwServiceSpecificExitCode = exitCode;
  s.dwWaitHint = 5000;
  SetServiceStatus(statusHandle, &s);
}

DWORD WINAPI control(DWORD code, DWORD, void*, void*) {
  if (code == SERVICE_CONTROL_STOP || code == SERVICE_CONTROL_SHUTDOWN) {
    InterlockedExchange(&stopping, 1);
    report(SERVICE_STOP_PENDING, 0);
    TerminateProcess(server, 0);
  }
  return code == SERVICE_CONTROL_INTERROGATE || code == SERVICE_CONTROL_STOP || code == SERVICE_CONTROL_SHUTDOWN
             ? NO_ERROR
             : ERROR_CALL_NOT_IMPLEMENTED;
}

void logLine(HANDLE log, const std::string& text) {
  const std::string line = "rbf-seedlink service: " + text + "\r\n";
  DWORD written = 0;
  WriteFile(log, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
}

void WINAPI serviceMain(DWORD, char**) {
  statusHandle = RegisterServiceCtrlHandlerExA(kName, control, nullptr);
  if (!statusHandle) return;
  SECURITY_ATTRIBUTES inherited = {sizeof inherited, nullptr, TRUE};
  HANDLE log = CreateFileW(rbf::widePath(logPath.c_str()).c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE,
                           &inherited, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (log == INVALID_HANDLE_VALUE) return report(SERVICE_STOPPED, 2);
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdOutput = log;
  startup.hStdError = log;
  PROCESS_INFORMATION child = {};
  std::wstring command = rbf::widePath(serverCommand.c_str());
  if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr, nullptr, &startup,
                      &child)) {
    logLine(log, "cannot start " + serverCommand + " (Windows error " + std::to_string(GetLastError()) + ")");
    CloseHandle(log);
    return report(SERVICE_STOPPED, 2);
  }
  CloseHandle(child.hThread);
  server = child.hProcess;
  report(SERVICE_RUNNING, 0);
  WaitForSingleObject(server, INFINITE);
  DWORD status = 1;
  GetExitCodeProcess(server, &status);
  if (stopping) {
    logLine(log, "stopped by the service manager");
    status = 0;
  } else {
    logLine(log, "the server ended with status " + std::to_string(status));
    if (status == 0) status = 1;  // it runs until it is stopped
  }
  CloseHandle(log);
  report(SERVICE_STOPPED, status);
}

int runService(int argc, char** argv) {
  const std::string exe = programPath();
  if (exe.empty()) return failed("GetModuleFileName");
  logPath = argv[2];
  serverCommand = "\"" + exe + "\"";
  for (int i = 3; i < argc; ++i) serverCommand += " \"" + std::string(argv[i]) + "\"";
  SERVICE_TABLE_ENTRYA table[] = {{kName, serviceMain}, {nullptr, nullptr}};
  if (!StartServiceCtrlDispatcherA(table))
    return failed("StartServiceCtrlDispatcher (--service is for the service manager)");
  return 0;
}

}  // namespace

int runWithServiceCommands(int argc, char** argv, int (*serve)(int, char**)) {
  if (argc >= 2 && std::strcmp(argv[1], "--install-service") == 0) return install(argc, argv, serve);
  if (argc == 2 && std::strcmp(argv[1], "--remove-service") == 0) return remove();
  if (argc >= 3 && std::strcmp(argv[1], "--service") == 0) return runService(argc, argv);
  return serve(argc, argv);
}

}  // namespace seedlink
