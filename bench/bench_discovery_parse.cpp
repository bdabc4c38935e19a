// What parsing one received datagram costs: typical replies, the program's own probe, and replies
// of the full 8192 bytes; and writing its sender's address in the window's form, which the endpoint
// does for every datagram it hands over.
#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <string>

#include "discovery/Address.h"
#include "discovery/DiscoveryMessages.h"

namespace {

void Parse(benchmark::State& state, const std::string& datagram) {
  const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(datagram.data()),
                                            datagram.size());
  for (auto _ : state) {
    auto reply = ParseDiscoveryReply(bytes, u"192.0.2.20");
    benchmark::DoNotOptimize(reply);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * datagram.size()));
  state.counters["bytes"] = static_cast<double>(datagram.size());
}

// Senders of one /24 (IPv4) or one /64 (IPv6) in turn, into the text kept from one to the next.
void SenderText(benchmark::State& state, bool v6) {
  std::array<std::uint8_t, 16> address =
      v6 ? std::array<std::uint8_t, 16>{0xFD, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}
         : std::array<std::uint8_t, 16>{192, 0, 2};
  std::u16string text;
  std::uint8_t host = 0;
  for (auto _ : state) {
    address[v6 ? 15 : 3] = ++host;
    WriteWindowAddress(v6, address, text);
    benchmark::DoNotOptimize(text.data());
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}

std::string FullSize(std::string head, char fill) {
  head.resize(8192, fill);
  return head;
}

}  // namespace

BENCHMARK_CAPTURE(Parse, parlino_reply, std::string("Here I am\nPN 1.0.4\n"));
BENCHMARK_CAPTURE(Parse, numbered_reply_crlf,
                  std::string("Here I am # 12-Kitchen\r\nPN 1.0.4\r\n"));
BENCHMARK_CAPTURE(Parse, pandeck_reply_hex_number, std::string("Here I am # 0x1F\nTP 2.3.1\n"));
BENCHMARK_CAPTURE(Parse, own_probe_rejected, std::string("Searching pndk\n"));
BENCHMARK_CAPTURE(Parse, full_8192_long_version, FullSize("Here I am\nPN ", 'v'));
BENCHMARK_CAPTURE(Parse, full_8192_long_first_line, FullSize("Here I am # 1-", 'k'));
BENCHMARK_CAPTURE(Parse, full_8192_high_bytes_version, FullSize("Here I am\nPN ", '\xE9'));
BENCHMARK_CAPTURE(Parse, full_8192_empty_lines_rejected, FullSize("", '\n'));
BENCHMARK_CAPTURE(Parse, full_8192_garbage_rejected, FullSize("GET / HTTP/1.1", 'g'));
BENCHMARK_CAPTURE(SenderText, ipv4, false);
BENCHMARK_CAPTURE(SenderText, ipv6, true);
