// Entries of the device list: one per accepted discovery reply.
#pragma once

#include <QString>

#include "discovery/DiscoveryMessages.h"
#include "ui/ListBox.h"

// A device-list entry. Its Text is the entry label, its Tag the reply's ProductLine.
class TskwListBoxItem : public TListBoxItem {
 public:
  // Never assigned: the reply's version goes into the label only.
  QString version;
};

// The entry label of a reply: the sender's address, then " [Hadrel-Parlino " + version + "]" or
// " [Hadrel-Pandeck " + version + "]", or " [Hadrel-Parlino]" / " [Hadrel-Pandeck]" when the
// version is empty. The version is taken as it is, whatever characters it holds.
QString EntryLabel(const DiscoveryReply& reply);

// The web page of the device an entry names: "http://" + address + "/", the address being
// everything before the first " [" of the label (empty when there is none). An IPv6 address (one
// holding ":") is enclosed in square brackets, as a URL needs.
QString DeviceUrl(const QString& label);
