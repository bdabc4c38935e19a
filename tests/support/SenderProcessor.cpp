/*
 * Splits the processors between the constructing thread and the listeners, found by name in one
 * pass over /proc/self/task. Listeners must therefore be running and named beforehand, and
 * destruction belongs on the constructing thread, since pid 0 means the caller.
 */
#include "tests/support/SenderProcessor.h"

#include <dirent.h>
#include <sched.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

namespace {

// The range excludes `to`: with 4 processors, (0, 1) gives {0} and (1, 4) gives {1, 2, 3}.
cpu_set_t Processors(unsigned from, unsigned to) {
  cpu_set_t set;
  CPU_ZERO(&set);
  for (unsigned cpu = from; cpu < to; ++cpu) CPU_SET(cpu, &set);
  return set;
}

}  // namespace

SenderProcessor::SenderProcessor() {
  const unsigned count = std::thread::hardware_concurrency();
  // Also covers 0, which hardware_concurrency() returns when the count is unknown.
  if (count < 2) return;
  const cpu_set_t sender = Processors(0, 1);
  ::sched_setaffinity(0, sizeof sender, &sender);
  const cpu_set_t others = Processors(1, count);
  DIR* tasks = ::opendir("/proc/self/task");
  if (tasks == nullptr) return;
  while (const dirent* task = ::readdir(tasks)) {
    if (task->d_name[0] == '.') continue;
    std::ifstream comm(std::string("/proc/self/task/") + task->d_name + "/comm");
    std::string name;
    std::getline(comm, name);
    // Searching backwards from position 0 matches a prefix only.
    if (name.rfind("skw-udp-", 0) == 0)
      ::sched_setaffinity(std::atoi(task->d_name), sizeof others, &others);
  }
  ::closedir(tasks);
}

SenderProcessor::~SenderProcessor() {
  const unsigned count = std::thread::hardware_concurrency();
  const cpu_set_t all = Processors(0, count);
  ::sched_setaffinity(0, sizeof all, &all);
}
