// The entry label, one home for the window's list and the scan program's text output: the
// sender's address and the product with its version, "192.0.2.20 [Hadrel-Parlino 1.0.4]". Pure.
#pragma once

#include <string>
#include <string_view>

#include "discovery/DiscoveryMessages.h"

// The product's name as the window shows it: "Hadrel-Pandeck", "Hadrel-Parlino".
std::u16string_view ProductName(ProductLine product);

// The entry label of a reply: the sender's address, then " [Hadrel-Parlino " + version + "]" or
// " [Hadrel-Pandeck " + version + "]", or " [Hadrel-Parlino]" / " [Hadrel-Pandeck]" when the
// version is empty. The address and the version are taken as they are, whatever characters they
// hold.
std::u16string EntryLabel(const DiscoveryReply& reply);

// The address an entry label names: everything before its first " [" (empty when there is none).
std::u16string_view EntryLabelAddress(std::u16string_view label);
