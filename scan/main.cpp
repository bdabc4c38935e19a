// hadrel-seekwell-scan: finds Hadrel devices from a shell. See --help and its manual page.
#include <iostream>

#include "ScanOptions.h"

int main(int argc, char* argv[]) {
  try {
    const scan::Options options =
        scan::ParseOptions(std::vector<std::string>(argv + 1, argv + argc));
    if (options.help) {
      std::cout << scan::HelpText();
      return 0;
    }
    if (options.showVersion) {
      std::cout << scan::VersionText();
      return 0;
    }
  } catch (const scan::UsageError& error) {
    std::cerr << "hadrel-seekwell-scan: " << error.what()
              << "\nTry 'hadrel-seekwell-scan --help' for more information.\n";
    return 2;
  }
  return 1;
}
