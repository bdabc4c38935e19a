#include "discovery/DiscoverySearch.h"

#include "discovery/DiscoveryMessages.h"
#include "discovery/IdExceptions.h"

void SetUpForDiscovery(TIdUDPServer& endpoint) {
  endpoint.BroadcastEnabled = true;
  endpoint.DefaultPort = DiscoveryPort;
}

void Searchzintars(TIdUDPServer& zintarSearcher) {
  try {
    zintarSearcher.Activate();
    for (const std::string_view probe : DiscoveryProbes)
      zintarSearcher.Broadcast(ProbeBytes(probe), DiscoveryPort);
  } catch (const EIdCouldNotBindSocket&) {
    // Another program holds the port: this search ends quietly, the next one binds again.
  }
}
