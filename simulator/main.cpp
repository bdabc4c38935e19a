// hadrel-seekwell-simulator: plays Hadrel devices on a network so that Hadrel-Seekwell can be tried
// and tested without hardware. See --help and README.md.
#include <iostream>
#include <string>
#include <vector>

#include "simulator/Simulator.h"
#include "simulator/SimulatorOptions.h"
#include "tools/lan/PrivateNetworkNamespace.h"

#ifndef SEEKWELL_VERSION
#define SEEKWELL_VERSION "unknown"
#endif

int main(int argc, char* argv[]) {
  using namespace simulator;
  Options options;
  try {
    options = ParseOptions(std::vector<std::string>(argv + 1, argv + argc));
  } catch (const UsageError& error) {
    std::cerr << "hadrel-seekwell-simulator: " << error.what()
              << "\nTry 'hadrel-seekwell-simulator --help' for more information.\n";
    return 2;
  }
  if (options.help) {
    std::cout << HelpText();
    return 0;
  }
  if (options.showVersion) {
    std::cout << "hadrel-seekwell-simulator " << SEEKWELL_VERSION << "\n";
    return 0;
  }
  if (!options.realNetwork && !InPrivateNetworkNamespace()) {
    std::cerr
        << "hadrel-seekwell-simulator: refusing to run in this machine's own network namespace, "
           "where its datagrams would reach a real network; run it in a private one (see "
           "tools/lan/) or pass --real-network\n";
    return 2;
  }
  Simulator simulator(std::move(options), std::cout, std::cerr);
  return simulator.Run();
}
