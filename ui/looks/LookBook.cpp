/*
 * Keeps named looks in a hash whose keys ignore case and decides which of them a control draws.
 * Resolve tries its candidate names in order of preference, deriving the class-based ones through
 * StyleNameForClass. The standard book is filled once, on the first request for it, and handed out
 * read-only.
 */
#include "ui/looks/LookBook.h"

namespace {

QString Folded(QStringView name) { return name.toString().toCaseFolded(); }

}  // namespace

void TStyleBook::Add(const QString& name, TStyleEntry entry) {
  // Adding a name that differs from a stored one only in case replaces that entry together with
  // its spelling.
  entries_.insert(Folded(name), TNamed{name, std::move(entry)});
}

const TStyleEntry* TStyleBook::Find(QStringView name) const {
  if (name.isEmpty()) return nullptr;
  auto it = entries_.constFind(Folded(name));
  // The pointer reaches into the hash, so a later Add can invalidate it.
  return it == entries_.constEnd() ? nullptr : &it->entry;
}

QString TStyleBook::StoredName(QStringView name) const {
  if (name.isEmpty()) return {};
  auto it = entries_.constFind(Folded(name));
  return it == entries_.constEnd() ? QString() : it->name;
}

std::optional<QString> TStyleBook::Resolve(QStringView styleLookup, QStringView className,
                                           QStringView parentClassName,
                                           QStringView defaultItemStyle) const {
  // With no lookup and no default item style, "TListBoxItem" gives "ListBoxItemstyle", which finds
  // "listboxitemstyle".
  const QString candidates[] = {
      styleLookup.toString(),
      defaultItemStyle.isEmpty() ? StyleNameForClass(className) : defaultItemStyle.toString(),
      StyleNameForClass(parentClassName),
  };
  for (const QString& name : candidates) {
    if (QString stored = StoredName(name); !stored.isEmpty()) return stored;
  }
  return std::nullopt;
}

QString StyleNameForClass(QStringView className) {
  if (className.isEmpty()) return {};
  QStringView base = className;
  // Tested before the lone T, or "TCustomListBox" would become "CustomListBoxstyle".
  if (base.startsWith(u"TCustom"))
    base = base.mid(7);
  else if (base.startsWith(u'T'))
    base = base.mid(1);
  return base.toString() + QStringLiteral("style");
}

const TStyleBook& StandardStyleBook() {
  static const TStyleBook book = [] {
    TStyleBook b;
    b.Add(QString::fromUtf16(LookNames::Button), TButtonLook{});
    b.Add(QString::fromUtf16(LookNames::ListBox), TListBoxLook{});
    b.Add(QString::fromUtf16(LookNames::ListBoxItem), TListBoxItemLook{});
    b.Add(QString::fromUtf16(LookNames::ScrollBar), TScrollBarLook{});
    b.Add(QString::fromUtf16(LookNames::Background), TBackgroundLook{});
    return b;
  }();
  return book;
}
