// Prints the csv that hadrel-seekwell-scan writes for replies whose version holds every byte value,
// for csv-read-back to read with Python's own csv module. For each byte B from 0 to 255, in this
// order, three records whose versions are the bytes B 'x', then '1' ';' B 'x', then '<' B '>' (as a
// datagram's bytes become text: 0x80 and above as U+FFFD), and whose interface is the character
// U+00B0 + (B % 16) in UTF-8. A header line first.
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "discovery/TextConversion.h"
#include "scan/ScanRecords.h"

int main() {
  const scan::RecordFormat csv(scan::OutputFormat::Csv, false);
  std::string out = csv.Header();
  for (unsigned value = 0; value < 256; ++value) {
    const auto b = static_cast<std::uint8_t>(value);
    const std::vector<std::vector<std::uint8_t>> versions = {
        {b, 'x'}, {'1', ';', b, 'x'}, {'<', b, '>'}};
    for (const auto& version : versions) {
      scan::Record record;
      record.event = scan::Event::Found;
      record.reply = {u"192.0.2." + FromUtf8(std::to_string(20 + value % 200)),
                      ProductLine::VoiceController, BytesToText(version)};
      record.interfaceName = ToUtf8(std::u16string(1, char16_t(0xB0 + value % 16)));
      out += csv.Format(record);
    }
  }
  return std::fwrite(out.data(), 1, out.size(), stdout) == out.size() && std::fflush(stdout) == 0
             ? 0
             : 1;
}
