// The look of one list entry over time, and a delegate that draws entries with it.
#pragma once

#include "ui/looks/LookBook.h"
#include "ui/looks/LookClock.h"
#include "ui/looks/LookPainter.h"
#include "ui/looks/TextSettings.h"

#include <QPointer>
#include <QStyledItemDelegate>

#include <limits>
#include <vector>

class QAbstractItemView;
class QItemSelection;

// The colour of one entry's label: the colour that was set last, either by a selection animation
// of its look (grey to white in 0.2 s on being selected; white to grey on being deselected and once
// when the look is first applied) or by composing its text settings anew (every highlight and every
// un-highlight). An animation sets the colour on every frame until it ends, so settings composed
// while one is still going on are overwritten by it; settings composed after it has ended stay.
class TEntryLabelColor {
 public:
  explicit TEntryLabelColor(QRgb composed = TListBoxItemLook{}.label.color) : composed_(composed) {}

  // The entry's text settings were composed anew and give `color`.
  void Composed(QRgb color, qint64 now);
  // The entry's look was applied, when it was added to the list: its selected state is evaluated
  // as on a change, so an entry that is not selected runs white -> grey.
  void LookApplied(const TListBoxItemLook& look, bool selected, qint64 now) {
    SelectionChanged(look, selected, now);
  }
  // The entry became selected (grey -> white) or stopped being selected (white -> grey).
  void SelectionChanged(const TListBoxItemLook& look, bool selected, qint64 now);

  QRgb ShownAt(qint64 now) const;

 private:
  QRgb composed_;
  qint64 composedAt_ = std::numeric_limits<qint64>::min();
  TLookRun<QRgb> run_;
};

// The entry's own text settings as the model gives them: colour black and no font style unless
// the roles say otherwise; family, size and layout as the look's.
TTextLook OwnTextSettings(const QModelIndex& index, const TTextLook& styled);
TStyledSettings StyledSettingsOf(const QModelIndex& index);

// Draws the entries of a list view with the "listboxitemstyle" look inside the "listboxstyle" look,
// runs their label colours and shows a cut-off label in full as a tool tip. Install it on a view
// that already has its model and keeps it; it follows the rows of the model's top level, the view's
// selection and the entries' own text settings by itself. Adding an entry costs the same however
// many there are.
class TEntryDelegate : public QStyledItemDelegate {
  Q_OBJECT
 public:
  // The entries' look is found in `book` as that of entries of class `itemClass` (whose parent
  // class is `itemParentClass`) in the list `view`, the list's as the view's (BookStyle.h).
  TEntryDelegate(QAbstractItemView* view, TLookClock& clock = DefaultLookClock(),
                 const TStyleBook& book = StandardStyleBook(),
                 QStringView itemClass = u"TListBoxItem",
                 QStringView itemParentClass = u"TTextControl");

  void paint(QPainter* painter, const QStyleOptionViewItem& option,
             const QModelIndex& index) const override;
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  // Over an entry whose label the list cuts off (EntryLabelCut), the tool-tip request shows the
  // whole label, always as plain text; over any other entry, or none, it shows nothing.
  bool helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                 const QModelIndex& index) override;

  // The colour the entry's label shows now, and its composed text settings.
  QRgb LabelColor(const QModelIndex& index) const;
  TTextLook LabelSettings(const QModelIndex& index) const;

  const TListBoxItemLook& ItemLook() const { return itemLook_; }
  const TListBoxLook& ListLook() const { return listLook_; }

 private:
  void RowsInserted(const QModelIndex& parent, int first, int last);
  void DataChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight,
                   const QList<int>& roles);
  void SelectionChanged(const QItemSelection& selected, const QItemSelection& deselected);
  void RowsRemoved(const QModelIndex& parent, int first, int last);
  void Reset();
  TEntryLabelColor* Label(const QModelIndex& index);
  const TEntryLabelColor* Label(const QModelIndex& index) const;
  void StartTicking(qint64 until);
  void Tick();

  QPointer<QAbstractItemView> view_;
  TLookClock& clock_;
  TListBoxItemLook itemLook_;
  TListBoxLook listLook_;
  std::vector<TEntryLabelColor> labels_;  // one per row of the model's top level
  qint64 animatingUntil_ = std::numeric_limits<qint64>::min();  // when the last run started ends
};
