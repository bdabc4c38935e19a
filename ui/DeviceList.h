// Entries of the device list: one per accepted discovery reply, its text the entry label
// (discovery/EntryLabel.h).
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

// The web page of the device an entry names: "http://" + address + "/", the address being
// everything before the first " [" of the label (empty when there is none). An IPv6 address (one
// holding ":") is enclosed in square brackets, as a URL needs.
QString DeviceUrl(const QString& label);
