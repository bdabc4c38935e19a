// The running simulator: one socket per device (bound to the device's address), wildcard listeners
// on the probe port, and a single-threaded loop that answers probes on schedule.
#pragma once

#include <chrono>
#include <cstdint>
#include <ostream>
#include <queue>
#include <random>
#include <vector>

#include "simulator/Device.h"
#include "simulator/SimulatorOptions.h"

namespace simulator {

class Simulator {
 public:
  Simulator(Options options, std::ostream& log, std::ostream& errors);
  ~Simulator();
  Simulator(const Simulator&) = delete;
  Simulator& operator=(const Simulator&) = delete;

  // Sets up the sockets and runs the chosen mode to its end. Returns the exit status.
  int Run();

 private:
  using Clock = std::chrono::steady_clock;

  struct Socket {
    int fd = -1;
    int family = 0;
    std::size_t device = SIZE_MAX;  // SIZE_MAX: a wildcard listener
  };
  struct Pending {
    Clock::time_point when;
    std::uint64_t sequence;  // keeps the order of sends due at the same moment
    std::size_t device;
    std::size_t datagram;
    Endpoint destination;
    bool operator>(const Pending& other) const {
      return when != other.when ? when > other.when : sequence > other.sequence;
    }
  };
  struct FloodEntry {
    std::size_t device;
    std::size_t datagram;
    Endpoint destination;
  };

  bool OpenSockets();
  bool OpenDeviceSocket(std::size_t device);
  bool OpenListener(int family);
  void Receive(const Socket& socket);
  // The devices that answer `data`, each with where its answer goes.
  std::vector<FloodEntry> Answerers(const Socket& socket, const Bytes& data,
                                    const Endpoint& sender) const;
  void Schedule(const std::vector<FloodEntry>& answerers, Clock::time_point now);
  bool SendDue(Clock::time_point now);
  bool SendOne(std::size_t device, const Bytes& datagram, const Endpoint& destination, bool logIt);
  int RunLoop();
  int RunFlood(const std::vector<FloodEntry>& entries);
  bool Interrupted();
  void Log(const std::string& line);
  void Error(const std::string& line);

  Options options_;
  std::ostream& log_;
  std::ostream& errors_;
  std::vector<Socket> sockets_;
  std::vector<int> deviceFds_;
  int signalFd_ = -1;
  bool interrupted_ = false;
  bool sendFailed_ = false;
  std::mt19937_64 random_;
  std::priority_queue<Pending, std::vector<Pending>, std::greater<>> pending_;
  std::uint64_t sequence_ = 0;
  std::uint64_t probesAnswered_ = 0;
  std::uint64_t datagramsSent_ = 0;
  std::vector<FloodEntry> floodEntries_;  // set by the first probe answered in flood mode
};

}  // namespace simulator
