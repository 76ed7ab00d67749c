// The resource server without a window: the console's start sequence in the current directory
// (Config.ini, the list files, Logs/), the operator log and the traffic line on standard output,
// and signals in place of the menu:
//   SIGHUP           read the four lists again and load them; the running service keeps its port,
//                    index table and key
//   SIGUSR1          read Config.ini and the lists again, stop the service and start a fresh one
//                    (new port, key, index table, work log; a load pass first when the lists changed)
//   SIGTERM, SIGINT  release the service and the catalogue, exit with status 0
// A service that fails to start ends the program with status 1 after its start-failure line;
// --check reports what a start would meet and exits.
// Options (--help lists them) set the folder, the bandwidth cap, the interface, the metrics
// listener; readiness and reloads are told to systemd when it started the program (Type=notify).
#include "app/HeadlessProgram.h"
#include "platform/ProgramArgs.h"

int main(int argc, char** argv) {
  const TProgramArguments args(argc, argv);
  return RunHeadlessProgram(args.Count(), args.Values());
}
