// One search as the window makes it, for scripts that build a LAN shape around the Windows build:
// activates the endpoint, sends both probes, hands over what arrives for a while, and prints one
// line per datagram ("reply: ADDRESS TEXT", control characters as \xNN) and per failure
// ("failure: KIND MESSAGE"). Exit status 0 after the wait, 3 when the search itself failed.
//
//   search_once [MILLISECONDS]
#include <QCoreApplication>

#include <cstdio>
#include <cstdlib>

#include "discovery/IdExceptions.h"
#include "discovery/TextConversion.h"
#include "tests/discovery/EndpointHost.h"
#include "tests/support/PrivateNetns.h"

namespace {

QByteArray Printable(const QByteArray& data) {
  QByteArray out;
  for (const char c : data) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte >= 0x7F || byte == '\\')
      out += "\\x" + QByteArray::number(byte, 16).rightJustified(2, '0');
    else
      out += c;
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication application(argc, argv);
  RequirePrivateNetworkNamespace();
  const int wait = argc > 1 ? std::atoi(argv[1]) : 2000;

  EndpointHost host;
  std::unique_ptr<TIdUDPServer> server = host.MakeEndpoint();
  try {
    Searchzintars(*server);
  } catch (const EIdException& e) {
    std::printf("failure: %s %s\n", e.ClassName(), Printable(e.what()).constData());
    return 3;
  }
  std::printf("active: %s\n", server->Active() ? "yes" : "no");
  host.ServeUntil([] { return false; }, wait);
  for (const HandedDatagram& d : std::as_const(host.received))
    std::printf("reply: %s %s\n", d.peerIP.toUtf8().constData(), Printable(d.data).constData());
  for (const HandedFailure& f : std::as_const(host.failures))
    std::printf("failure: %s %s\n", f.kind.constData(), Printable(f.message.toUtf8()).constData());
  std::fflush(stdout);
  return 0;
}
