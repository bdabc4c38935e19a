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

#include "scan/CheckPlugin.h"
#include "scan/Output.h"
#include "scan/ScanOptions.h"
#include "scan/ScanSystem.h"
#include "scan/Scanner.h"
#include "scan/Targets.h"

namespace {

void Diagnose(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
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

// The program's end once its work is done: standard output closed and checked. A failure is said
// once, on standard error, and makes the status OutputFailed (--check: UNKNOWN); a reader that
// went away ends the program as SIGPIPE does.
int Finish(scan::CheckedStream& output, int status, bool check) {
  if (status != scan::status::ReaderGone) output.Close();
  if (status == scan::status::ReaderGone || output.ReaderGone()) {
    ScanSystem::EndAsBrokenPipe();
    return ScanSystem::ReaderGoneStatus;
  }
  if (output.Failed()) {
    Diagnose("hadrel-seekwell-scan: " + output.Failure() + "\n");
    return check ? static_cast<int>(scan::CheckState::Unknown) : scan::status::OutputFailed;
  }
  return status;
}

}  // namespace

int main(int argc, char* argv[]) {
  // Before anything opens a descriptor.
  if (!ScanSystem::GuardStandardDescriptors()) return scan::status::OutputFailed;
  ScanSystem::MarkRunning();
  const std::vector<std::string> arguments(argv + 1, argv + argc);
  const bool check = scan::AsksForCheck(arguments);
  scan::CheckedStream output(stdout, "standard output");

  scan::Options options;
  try {
    options = scan::ParseOptions(arguments);
    for (const std::string& file : options.targetFiles) {
      const std::vector<scan::Target> listed =
          scan::ParseTargetList(ReadTargetFile(file), file == "-" ? "(standard input)" : file);
      options.targets.insert(options.targets.end(), listed.begin(), listed.end());
    }
    if (!options.targetFiles.empty() && options.targets.empty())
      throw scan::UsageError("--file: no target in the given files");
  } catch (const scan::UsageError& error) {
    Diagnose(std::string("hadrel-seekwell-scan: ") + error.what() +
             "\nTry 'hadrel-seekwell-scan --help' for more information.\n");
    if (!check) return scan::status::BadUsage;
    output.Write(scan::UnknownReport(error.what()));
    return Finish(output, static_cast<int>(scan::CheckState::Unknown), check);
  }
  ScanSystem::PrepareOutput();
  if (options.help) {
    output.Write(scan::HelpText());
    return Finish(output, 0, check);
  }
  if (options.showVersion) {
    output.Write(scan::VersionText());
    return Finish(output, 0, check);
  }
  const scan::Streams streams{&output, [](std::string_view text) { Diagnose(text); }};
  if (options.listInterfaces) return Finish(output, scan::ListInterfaces(options, streams), check);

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
  return Finish(output, status, check);
}
