// Writes the scan program's bash completion when the program is built: the template
// (data/scan/hadrel-seekwell-scan.bash.in) with the options of the program's own table, so that
// the completion offers exactly what the parser takes.
//
//   seekwell_scan_completion TEMPLATE OUTPUT
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>

#include "scan/ScanOptions.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: seekwell_scan_completion TEMPLATE OUTPUT\n";
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  const std::string scriptTemplate((std::istreambuf_iterator<char>(in)),
                                   std::istreambuf_iterator<char>());
  if (!in.good() && !in.eof()) {
    std::cerr << "seekwell_scan_completion: cannot read " << argv[1] << "\n";
    return 1;
  }
  std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
  out << scan::CompletionScript(scriptTemplate);
  out.close();
  if (!out) {
    std::cerr << "seekwell_scan_completion: cannot write " << argv[2] << "\n";
    return 1;
  }
  return 0;
}
