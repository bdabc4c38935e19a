// The program as main() runs it (TApplication, the main window, Run), with one addition for the
// exit benchmark (bench_program_window): 300 ms after start-up, with the window shown, the main
// thread stays away from its event loop, as if busy, while a thread of this process sends 100 000
// replies to the discovery port; once the endpoint's queue holds them all it prints
//   queued N
// on standard output and waits for a line on standard input before it goes back to its event loop.
// A click on the exit button made meanwhile finds N replies queued. Runs only inside a private
// network namespace (tools/lan/netns-run).
#include <QTimer>

#include <cstdio>

#include "bench/program/ReplySender.h"
#include "tests/support/PrivateNetns.h"
#include "ui/Application.h"
#include "ui/MainUnit.h"

int main(int argc, char* argv[]) {
  RequirePrivateNetworkNamespace();
  TApplication Application(argc, argv);
  Application.CreateForm(HadrelPandeckSeekwell);
  QTimer::singleShot(300, &Application, [] {
    if (!HadrelPandeckSeekwell) return;
    const TIdUDPServer& endpoint = *HadrelPandeckSeekwell->zintarSearcher;
    bench::FillQueue(endpoint, 100000);
    std::printf("queued %zu\n", endpoint.QueuedDatagrams());
    std::fflush(stdout);
    char line[16];
    if (!std::fgets(line, sizeof line, stdin)) return;
  });
  return Application.Run();
}
