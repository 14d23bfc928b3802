// The inspector's commands; each returns the process exit code.
#pragma once
#include "cli.h"
#include "continuity.h"

namespace inspector {

int runInfo(const Args& args);
int runBlocks(const Args& args);
int runSamples(const Args& args);
int runExportCsv(const Args& args);
int runCheck(const Args& args);
int runGaps(const Args& args);
int runMseed(const Args& args);
int runImport(const Args& args);
int runStationXml(const Args& args);

}  // namespace inspector
