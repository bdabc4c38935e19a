// The scan program on Windows: the mark of a running program, the console's control events, the
// port's holder from the UDP table with owning processes, the resolver's reasons as getaddrinfo's
// own texts, standard output in binary mode, the neighbour table from GetIpNetTable2.
#include "scan/ScanSystem.h"

// clang-format off
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <iphlpapi.h>
// clang-format on

#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string_view>

#include "discovery/platform/windows/RunningMark.h"
#include "discovery/platform/windows/WideText.h"

namespace ScanSystem {

void MarkRunning() noexcept { RunningMark::HoldForThisProgram(); }

// The console calls its handler on a thread of its own; the handler finds the watch here.
struct InterruptWatch::State {
  std::function<void(int)> interrupted;
  std::atomic<bool> told{false};
};

namespace {

std::mutex watchMutex;
InterruptWatch::State* watching = nullptr;

BOOL WINAPI ConsoleControl(DWORD event) {
  const int status = event == CTRL_C_EVENT ? InterruptedStatus : TerminatedStatus;
  std::lock_guard lock(watchMutex);
  if (watching == nullptr) return FALSE;
  // The first asks the program to end; a second one ends it at once.
  if (watching->told.exchange(true)) ::ExitProcess(static_cast<UINT>(status));
  watching->interrupted(status);
  // For the console's closing Windows ends the process when the handler returns: give the
  // program a moment to stop cleanly.
  if (event == CTRL_CLOSE_EVENT) ::Sleep(2000);
  return TRUE;
}

std::optional<DWORD> OwnerOf(std::uint16_t port, ULONG family) {
  ULONG size = 0;
  ::GetExtendedUdpTable(nullptr, &size, FALSE, family, UDP_TABLE_OWNER_PID, 0);
  for (int attempt = 0; attempt < 4; ++attempt) {
    std::vector<std::uint8_t> buffer(size + 1024);
    size = static_cast<ULONG>(buffer.size());
    const DWORD result =
        ::GetExtendedUdpTable(buffer.data(), &size, FALSE, family, UDP_TABLE_OWNER_PID, 0);
    if (result == ERROR_INSUFFICIENT_BUFFER) continue;
    if (result != NO_ERROR) return std::nullopt;
    if (family == AF_INET) {
      const auto* table = reinterpret_cast<const MIB_UDPTABLE_OWNER_PID*>(buffer.data());
      for (DWORD i = 0; i < table->dwNumEntries; ++i) {
        if (ntohs(static_cast<u_short>(table->table[i].dwLocalPort)) == port)
          return table->table[i].dwOwningPid;
      }
    } else {
      const auto* table = reinterpret_cast<const MIB_UDP6TABLE_OWNER_PID*>(buffer.data());
      for (DWORD i = 0; i < table->dwNumEntries; ++i) {
        if (ntohs(static_cast<u_short>(table->table[i].dwLocalPort)) == port)
          return table->table[i].dwOwningPid;
      }
    }
    return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace

InterruptWatch::InterruptWatch(std::function<void(int status)> interrupted)
    : state_(std::make_unique<State>()) {
  state_->interrupted = std::move(interrupted);
  {
    std::lock_guard lock(watchMutex);
    watching = state_.get();
  }
  ::SetConsoleCtrlHandler(ConsoleControl, TRUE);
}

InterruptWatch::~InterruptWatch() {
  ::SetConsoleCtrlHandler(ConsoleControl, FALSE);
  std::lock_guard lock(watchMutex);
  watching = nullptr;
}

std::optional<std::string> PortHolder(std::uint16_t port) {
  std::optional<DWORD> pid = OwnerOf(port, AF_INET);
  if (!pid) pid = OwnerOf(port, AF_INET6);
  if (!pid || *pid == 0 || *pid == ::GetCurrentProcessId()) return std::nullopt;
  std::string name;
  if (HANDLE process = ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, *pid)) {
    wchar_t path[MAX_PATH];
    DWORD length = MAX_PATH;
    if (::QueryFullProcessImageNameW(process, 0, path, &length)) {
      const std::string full = Utf8(path);
      name = full.substr(full.find_last_of("\\/") + 1);
    }
    ::CloseHandle(process);
  }
  return (name.empty() ? std::string("a program") : name) + " (process " + std::to_string(*pid) +
         ")";
}

std::string ResolverError(int result) {
  std::string error = Utf8(::gai_strerrorW(result));
  if (error.empty()) error = "error " + std::to_string(result);
  while (!error.empty() && (error.back() == '\n' || error.back() == '\r' || error.back() == ' '))
    error.pop_back();
  return error;
}

void PrepareOutput() {
  std::fflush(stdout);
  _setmode(_fileno(stdout), _O_BINARY);
  if (::GetFileType(::GetStdHandle(STD_OUTPUT_HANDLE)) == FILE_TYPE_CHAR)
    ::SetConsoleOutputCP(CP_UTF8);
}

bool GuardStandardDescriptors() { return true; }

bool OutputReaderGone() { return false; }

void EndAsBrokenPipe() { std::fflush(stderr); }

namespace {

// The system's message for `error`, on one line.
std::string SystemReason(DWORD error) {
  wchar_t* text = nullptr;
  const DWORD length = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, error, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::string reason = length != 0 ? Utf8(text) : std::string();
  if (text != nullptr) ::LocalFree(text);
  while (!reason.empty() && (reason.back() == '\n' || reason.back() == '\r' ||
                             reason.back() == ' ' || reason.back() == '.'))
    reason.pop_back();
  return reason.empty() ? "error " + std::to_string(error) : reason;
}

}  // namespace

std::optional<std::string> ReplaceWhole(const std::string& path, std::string_view contents) {
  // Beside it, and not ending as it does: a collector that reads "*.prom" skips it. The names
  // come as the command line's (the ANSI code page's), and so are opened with the ...A calls.
  const std::string temporary = path + ".tmp-" + std::to_string(::GetCurrentProcessId()) + "-" +
                                std::to_string(::GetTickCount64());
  const HANDLE file = ::CreateFileA(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return SystemReason(::GetLastError());
  const auto fail = [&](DWORD error, bool open) {
    if (open) ::CloseHandle(file);
    ::DeleteFileA(temporary.c_str());
    return std::optional<std::string>(SystemReason(error));
  };
  for (std::size_t done = 0; done < contents.size();) {
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(contents.size() - done, 1 << 20));
    DWORD wrote = 0;
    if (!::WriteFile(file, contents.data() + done, chunk, &wrote, nullptr) || wrote == 0)
      return fail(::GetLastError(), true);
    done += wrote;
  }
  if (!::FlushFileBuffers(file)) return fail(::GetLastError(), true);
  if (!::CloseHandle(file)) return fail(::GetLastError(), false);
  // A reader that has the file open without FILE_SHARE_DELETE (a collector reading it this
  // moment) makes the replacement fail with a sharing or access error until it closes it.
  for (int attempt = 0;; ++attempt) {
    if (::MoveFileExA(temporary.c_str(), path.c_str(),
                      MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
      return std::nullopt;
    const DWORD error = ::GetLastError();
    if (attempt >= 20 || (error != ERROR_SHARING_VIOLATION && error != ERROR_ACCESS_DENIED))
      return fail(error, false);
    ::Sleep(25);
  }
}

// Nothing kept between calls: the table is read whole at each Find() (Windows tells no
// neighbour's changes), which a search does once for each new address.
struct NeighbourTable::State {};

NeighbourTable::NeighbourTable() : state_(std::make_unique<State>()) {}

NeighbourTable::~NeighbourTable() = default;

std::optional<NeighbourTable::Entry> NeighbourTable::Find(std::span<const std::uint8_t> address,
                                                          std::uint32_t scope) {
  if (address.size() != 4 && address.size() != 16) return std::nullopt;
  const ADDRESS_FAMILY family = address.size() == 4 ? AF_INET : AF_INET6;
  PMIB_IPNET_TABLE2 table = nullptr;
  if (::GetIpNetTable2(family, &table) != NO_ERROR || table == nullptr) return std::nullopt;
  std::optional<Entry> found;
  for (ULONG i = 0; i < table->NumEntries && !found; ++i) {
    const MIB_IPNET_ROW2& row = table->Table[i];
    const bool same = family == AF_INET
                          ? std::memcmp(&row.Address.Ipv4.sin_addr, address.data(), 4) == 0
                          : std::memcmp(&row.Address.Ipv6.sin6_addr, address.data(), 16) == 0;
    if (!same || (scope != 0 && row.InterfaceIndex != scope)) continue;
    if (row.State != NlnsReachable && row.State != NlnsStale && row.State != NlnsDelay &&
        row.State != NlnsProbe && row.State != NlnsPermanent)
      continue;
    if (row.PhysicalAddressLength != 6 || row.IsUnreachable) continue;
    static constexpr char Hex[] = "0123456789abcdef";
    std::string mac;
    bool zero = true;
    for (ULONG k = 0; k < 6; ++k) {
      if (k > 0) mac += ':';
      mac += Hex[row.PhysicalAddress[k] >> 4];
      mac += Hex[row.PhysicalAddress[k] & 0xF];
      zero = zero && row.PhysicalAddress[k] == 0;
    }
    if (!zero) found = Entry{mac, static_cast<unsigned>(row.InterfaceIndex)};
  }
  ::FreeMibTable(table);
  return found;
}

// Windows keeps no probe waiting for an address's resolution in the socket's send queue: a later
// round has no reason to leave such a host out.
bool NeighbourTable::Resolving(std::span<const std::uint8_t>) { return false; }

// Windows names a zone by the interface's index: fe80::1%12.
std::string ZoneOf(unsigned index) { return index != 0 ? std::to_string(index) : std::string(); }

// A send on Windows never waits for an address to be resolved: there is nothing to prepare.
void PrepareSending(TNativeSocket, int) {}

bool SendRoom(TNativeSocket, unsigned) { return true; }

}  // namespace ScanSystem
