#include "discovery/EntryLabel.h"

std::u16string_view ProductName(ProductLine product) {
  return product == ProductLine::VoiceController ? u"Hadrel-Parlino" : u"Hadrel-Pandeck";
}

std::u16string EntryLabel(const DiscoveryReply& reply) {
  const std::u16string_view product = ProductName(reply.productLine);
  // One allocation: a site's worth of replies is labelled in a row.
  std::u16string label;
  label.reserve(reply.peerIP.size() + 2 + product.size() + 1 + reply.version.size() + 1);
  label.append(reply.peerIP).append(u" [").append(product);
  if (!reply.version.empty()) label.append(u" ").append(reply.version);
  return label.append(u"]");
}

std::u16string_view EntryLabelAddress(std::u16string_view label) {
  const std::size_t end = label.find(u" [");
  return end == std::u16string_view::npos ? std::u16string_view() : label.substr(0, end);
}
