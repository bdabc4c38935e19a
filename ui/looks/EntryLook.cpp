#include "ui/looks/EntryLook.h"

#include "ui/looks/BookStyle.h"

#include <QAbstractItemView>
#include <QColor>
#include <QHelpEvent>
#include <QItemSelectionModel>
#include <QPainter>
#include <QToolTip>

void TEntryLabelColor::Composed(QRgb color, qint64 now) {
  composed_ = color;
  composedAt_ = now;
}

void TEntryLabelColor::SelectionChanged(const TListBoxItemLook& look, bool selected, qint64 now) {
  const TLookRunSpec<QRgb>& spec = look.selectedColor;
  if (selected)
    run_.Run(spec.from, spec.to, spec.durationMs, now);
  else
    run_.Run(spec.to, spec.from, spec.durationMs, now);
}

QRgb TEntryLabelColor::ShownAt(qint64 now) const {
  // An animation sets the colour on every frame from its start to its end; settings composed after
  // its end are the last word, settings composed before it are overwritten.
  if (run_.Started() && composedAt_ < run_.EndMs()) return run_.ValueAt(now);
  return composed_;
}

TTextLook OwnTextSettings(const QModelIndex& index, const TTextLook& styled) {
  TTextLook own = styled;
  const QVariant color = index.data(EntryRoles::OwnFontColor);
  own.color = color.isValid() ? color.value<QColor>().rgba() : DefaultEntryFontColor;
  const TFontStyles style = TFontStyles::fromInt(index.data(EntryRoles::OwnFontStyle).toInt());
  own.bold = style.testFlag(TFontStyle::Bold);
  own.italic = style.testFlag(TFontStyle::Italic);
  own.underline = style.testFlag(TFontStyle::Underline);
  own.strikeOut = style.testFlag(TFontStyle::StrikeOut);
  return own;
}

TStyledSettings StyledSettingsOf(const QModelIndex& index) {
  const QVariant groups = index.data(EntryRoles::StyledSettings);
  return groups.isValid() ? TStyledSettings::fromInt(groups.toInt()) : AllStyledSettings;
}

TEntryDelegate::TEntryDelegate(QAbstractItemView* view, TLookClock& clock, const TStyleBook& book,
                               QStringView itemClass, QStringView itemParentClass)
    : QStyledItemDelegate(view), view_(view), clock_(clock) {
  if (auto name = ResolveControlEntry(book, view)) {
    if (auto* look = book.FindLook<TListBoxLook>(*name)) listLook_ = *look;
  }
  const QString itemStyle = view->property(LookProperties::DefaultItemStyle).toString();
  if (auto name = book.Resolve({}, itemClass, itemParentClass, itemStyle)) {
    if (auto* look = book.FindLook<TListBoxItemLook>(*name)) itemLook_ = *look;
  }

  QAbstractItemModel* model = view->model();
  Q_ASSERT(model);
  connect(model, &QAbstractItemModel::rowsInserted, this, &TEntryDelegate::RowsInserted);
  connect(model, &QAbstractItemModel::rowsRemoved, this, &TEntryDelegate::RowsRemoved);
  connect(model, &QAbstractItemModel::modelReset, this, &TEntryDelegate::Reset);
  connect(model, &QAbstractItemModel::dataChanged, this, &TEntryDelegate::DataChanged);
  connect(view->selectionModel(), &QItemSelectionModel::selectionChanged, this,
          &TEntryDelegate::SelectionChanged);
  connect(&clock_, &TLookClock::Ticked, this, &TEntryDelegate::Tick);
  Reset();
}

TEntryLabelColor* TEntryDelegate::Label(const QModelIndex& index) {
  if (!view_ || index.parent() != view_->rootIndex() || index.row() < 0 ||
      std::size_t(index.row()) >= labels_.size())
    return nullptr;
  return &labels_[std::size_t(index.row())];
}

const TEntryLabelColor* TEntryDelegate::Label(const QModelIndex& index) const {
  return const_cast<TEntryDelegate*>(this)->Label(index);
}

void TEntryDelegate::RowsInserted(const QModelIndex& parent, int first, int last) {
  if (!view_ || parent != view_->rootIndex()) return;
  const qint64 now = clock_.NowMs();
  QItemSelectionModel* selection = view_->selectionModel();
  std::vector<TEntryLabelColor> added;
  added.reserve(std::size_t(last - first + 1));
  for (int row = first; row <= last; ++row) {
    const QModelIndex index = view_->model()->index(row, 0, parent);
    TEntryLabelColor label(LabelSettings(index).color);
    label.LookApplied(itemLook_, selection && selection->isSelected(index), now);
    added.push_back(label);
  }
  const std::size_t at = std::min(std::size_t(first), labels_.size());
  labels_.insert(labels_.begin() + std::ptrdiff_t(at), added.begin(), added.end());
  StartTicking(now + itemLook_.selectedColor.durationMs);
}

void TEntryDelegate::RowsRemoved(const QModelIndex& parent, int first, int last) {
  if (!view_ || parent != view_->rootIndex()) return;
  const std::size_t from = std::min(std::size_t(first), labels_.size());
  const std::size_t to = std::min(std::size_t(last) + 1, labels_.size());
  labels_.erase(labels_.begin() + std::ptrdiff_t(from), labels_.begin() + std::ptrdiff_t(to));
}

void TEntryDelegate::Reset() {
  labels_.clear();
  if (!view_) return;
  const int rows = view_->model()->rowCount(view_->rootIndex());
  if (rows > 0) RowsInserted(view_->rootIndex(), 0, rows - 1);
}

void TEntryDelegate::DataChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight,
                                 const QList<int>& roles) {
  const bool settings = roles.isEmpty() || roles.contains(EntryRoles::OwnFontColor) ||
                        roles.contains(EntryRoles::OwnFontStyle) ||
                        roles.contains(EntryRoles::StyledSettings);
  if (!settings || !view_) return;
  const qint64 now = clock_.NowMs();
  for (int row = topLeft.row(); row <= bottomRight.row(); ++row) {
    const QModelIndex index = topLeft.siblingAtRow(row);
    if (TEntryLabelColor* label = Label(index)) label->Composed(LabelSettings(index).color, now);
    view_->update(index);
  }
}

void TEntryDelegate::SelectionChanged(const QItemSelection& selected,
                                      const QItemSelection& deselected) {
  const qint64 now = clock_.NowMs();
  for (const auto& [range, on] : {std::pair{&deselected, false}, std::pair{&selected, true}}) {
    for (const QModelIndex& index : range->indexes()) {
      if (TEntryLabelColor* label = Label(index)) label->SelectionChanged(itemLook_, on, now);
    }
  }
  StartTicking(now + itemLook_.selectedColor.durationMs);
}

void TEntryDelegate::StartTicking(qint64 until) {
  animatingUntil_ = std::max(animatingUntil_, until);
  clock_.RequestFrame();
}

void TEntryDelegate::Tick() {
  if (!view_ || animatingUntil_ == std::numeric_limits<qint64>::min()) return;
  view_->viewport()->update();  // also once after the last run has ended, to show its end
  if (clock_.NowMs() < animatingUntil_)
    clock_.RequestFrame();
  else
    animatingUntil_ = std::numeric_limits<qint64>::min();
}

TTextLook TEntryDelegate::LabelSettings(const QModelIndex& index) const {
  return ComposeTextSettings(itemLook_.label, OwnTextSettings(index, itemLook_.label),
                             StyledSettingsOf(index));
}

QRgb TEntryDelegate::LabelColor(const QModelIndex& index) const {
  const TEntryLabelColor* label = Label(index);
  return label ? label->ShownAt(clock_.NowMs()) : LabelSettings(index).color;
}

void TEntryDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                           const QModelIndex& index) const {
  TEntryState entry;
  entry.text = index.data(Qt::DisplayRole).toString();
  entry.label = LabelSettings(index);
  entry.color = LabelColor(index);
  entry.selected = option.state.testFlag(QStyle::State_Selected);
  const TControlLook* listLook = view_ ? TControlLook::Of(view_) : nullptr;
  entry.listFocused = listLook ? listLook->Focused() : (view_ && view_->hasFocus());
  PaintEntry(*painter, option.rect, listLook_, entry);
}

QSize TEntryDelegate::sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const {
  // As wide as nothing: every entry takes the width of the list's content area, never more, so
  // the list never needs a horizontal scroll bar.
  return QSize(0, itemLook_.height);
}

bool TEntryDelegate::helpEvent(QHelpEvent* event, QAbstractItemView* view,
                               const QStyleOptionViewItem& option, const QModelIndex& index) {
  if (event->type() != QEvent::ToolTip || !view)
    return QStyledItemDelegate::helpEvent(event, view, option, index);
  const QString label = index.isValid() ? index.data(Qt::DisplayRole).toString() : QString();
  if (label.isEmpty() || !EntryLabelCut(option.rect, LabelSettings(index), label)) {
    QToolTip::hideText();
    event->ignore();
    return true;
  }
  // A tool tip takes text that looks like markup as markup, and labels come from datagrams: the
  // label goes in escaped inside markup of our own, so that it always shows as written, runs of
  // spaces included, and still wraps where it is wider than the screen. The tip stays while the
  // pointer is on the entry (option.rect is in the viewport's coordinates).
  const QString tip =
      QStringLiteral("<p style=\"white-space:pre-wrap\">%1</p>").arg(label.toHtmlEscaped());
  QToolTip::showText(event->globalPos(), tip, view->viewport(), option.rect);
  event->accept();
  return true;
}
