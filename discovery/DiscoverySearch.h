// A search for the maker's devices over the discovery endpoint: the endpoint's settings for it, and
// one round of both probes.
#pragma once

#include "discovery/UdpServer.h"

// Gives an inactive endpoint the settings a search needs: it binds the discovery port and may
// broadcast. The handlers are the caller's.
void SetUpForDiscovery(TIdUDPServer& endpoint);

// A search: activate the endpoint, then broadcast both probes to the discovery port. A bind failure
// ends it quietly (no probe sent, endpoint left inactive); every other failure reaches the caller.
void Searchzintars(TIdUDPServer& zintarSearcher);
