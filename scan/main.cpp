// hadrel-seekwell-scan: finds Hadrel devices from a shell, for scripts, inventories and machines
// without a desktop. See --help and its manual page.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "scan/ScanOptions.h"
#include "scan/ScanSystem.h"
#include "scan/Scanner.h"

namespace {

void Write(std::FILE* stream, std::string_view text, bool flush) {
  std::fwrite(text.data(), 1, text.size(), stream);
  if (flush) std::fflush(stream);
}

// The text of a --file argument ("-": standard input); throws UsageError when it cannot be read.
std::string ReadTargetFile(const std::string& name) {
  if (name == "-") {
    return std::string(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
  }
  std::ifstream file(name, std::ios::binary);
  if (!file) throw scan::UsageError("--file: cannot read " + name);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

}  // namespace

int main(int argc, char* argv[]) {
  ScanSystem::MarkRunning();
  scan::Options options;
  try {
    options = scan::ParseOptions(std::vector<std::string>(argv + 1, argv + argc));
    for (const std::string& file : options.targetFiles) {
      const std::vector<scan::Target> listed =
          scan::ParseTargetList(ReadTargetFile(file), file == "-" ? "(standard input)" : file);
      options.targets.insert(options.targets.end(), listed.begin(), listed.end());
    }
  } catch (const scan::UsageError& error) {
    std::cerr << "hadrel-seekwell-scan: " << error.what()
              << "\nTry 'hadrel-seekwell-scan --help' for more information.\n";
    return scan::status::BadUsage;
  }
  ScanSystem::PrepareOutput();
  if (options.help) {
    Write(stdout, scan::HelpText(), true);
    return 0;
  }
  if (options.showVersion) {
    Write(stdout, scan::VersionText(), true);
    return 0;
  }
  const scan::Streams streams{[](std::string_view text) { Write(stdout, text, true); },
                              [](std::string_view text) { Write(stderr, text, true); }};
  if (options.listInterfaces) return scan::ListInterfaces(options, streams);
  if (!options.targetFiles.empty() && options.targets.empty()) {
    std::cerr << "hadrel-seekwell-scan: --file: no target in the given files\n";
    return scan::status::BadUsage;
  }

  scan::Scanner* running = nullptr;
  std::mutex runningMutex;
  // Before any other thread starts: the endpoint's listeners never see the user's signals.
  ScanSystem::InterruptWatch watch([&](int status) {
    std::lock_guard lock(runningMutex);
    if (running != nullptr) running->Interrupt(status);
  });
  scan::Scanner scanner(std::move(options), streams);
  {
    std::lock_guard lock(runningMutex);
    running = &scanner;
  }
  const int status = scanner.Run();
  {
    std::lock_guard lock(runningMutex);
    running = nullptr;
  }
  return status;
}
