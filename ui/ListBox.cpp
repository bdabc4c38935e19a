#include "ui/ListBox.h"

#include <QAccessible>
#include <QClipboard>
#include <QColor>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QStyle>
#include <QStyledItemDelegate>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>
#include <utility>

#include "ui/PlainText.h"
#include "ui/RunHandler.h"
#include "ui/looks/LookBook.h"
#include "ui/looks/LookClock.h"

namespace {

// The delegate of a list that has not been given one: the toolkit's drawing, at the height of the
// list-item look.
class TPlainEntryDelegate final : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;
  QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const override {
    return QSize(0, TListBoxItemLook{}.height);
  }
};

}  // namespace

// ---------------------------------------------------------------- TListBoxItem

TListBoxItem::TListBoxItem() = default;
TListBoxItem::~TListBoxItem() = default;

void TListBoxItem::SetText(const QString& text) {
  text_ = text;
  Announce({Qt::DisplayRole});
}

void TListBoxItem::SetFontColor(QRgb color) {
  if (textSettings_.FontColor == color) return;
  textSettings_.FontColor = color;
  Changed();
}

void TListBoxItem::SetFontStyle(TFontStyles style) {
  if (textSettings_.Font.Style == style) return;
  textSettings_.Font.Style = style;
  Changed();
}

void TListBoxItem::SetStyledSettings(TStyledSettings settings) {
  if (styledSettings_ == settings) return;
  styledSettings_ = settings;
  Changed();
}

void TListBoxItem::BeginUpdate() noexcept { ++updating_; }

void TListBoxItem::EndUpdate() {
  if (updating_ == 0 || --updating_ > 0) return;
  if (std::exchange(changedWhileUpdating_, false)) Announce(TListBoxItems::TextSettingsRoles());
}

// Nothing about the entry changed; its text is drawn again.
void TListBoxItem::Repaint() { Announce({Qt::DisplayRole}); }

void TListBoxItem::Changed() {
  if (updating_ > 0)
    changedWhileUpdating_ = true;
  else
    Announce(TListBoxItems::TextSettingsRoles());
}

void TListBoxItem::Announce(const QList<int>& roles) {
  if (!owner_) return;
  const QModelIndex index = owner_->index(index_);
  emit owner_->dataChanged(index, index, roles);
}

// ---------------------------------------------------------------- TListBoxItems

TListBoxItems::TListBoxItems(QObject* owner) : QAbstractListModel(owner) {}

TListBoxItems::~TListBoxItems() = default;

TListBoxItem* TListBoxItems::Item(int index) const noexcept {
  return index >= 0 && index < Count() ? items_[std::size_t(index)].get() : nullptr;
}

void TListBoxItems::Append(std::unique_ptr<TListBoxItem> item) {
  const int row = Count();
  beginInsertRows(QModelIndex(), row, row);
  item->owner_ = this;
  item->index_ = row;
  items_.push_back(std::move(item));
  endInsertRows();
}

void TListBoxItems::Clear() {
  beginResetModel();
  items_.clear();
  endResetModel();
}

QModelIndex TListBoxItems::IndexOf(const TListBoxItem& item) const {
  return item.owner_ == this ? index(item.index_) : QModelIndex();
}

const QList<int>& TListBoxItems::TextSettingsRoles() {
  static const QList<int> roles = {EntryRoles::OwnFontColor, EntryRoles::OwnFontStyle,
                                   EntryRoles::StyledSettings};
  return roles;
}

int TListBoxItems::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : Count();
}

QVariant TListBoxItems::data(const QModelIndex& index, int role) const {
  const TListBoxItem* item = index.isValid() ? Item(index.row()) : nullptr;
  if (!item) return QVariant();
  switch (role) {
    case Qt::DisplayRole: return item->Text();
    case EntryRoles::OwnFontColor: return QColor::fromRgba(item->TextSettings().FontColor);
    case EntryRoles::OwnFontStyle: return item->TextSettings().Font.Style.toInt();
    case EntryRoles::StyledSettings: return item->StyledSettings().toInt();
    default: return QVariant();
  }
}

// ---------------------------------------------------------------- TListBox

TListBox::TListBox(QWidget* owner) : QAbstractItemView(owner), items_(new TListBoxItems(this)) {
  setModel(items_);
  QAbstractItemDelegate* toolkitDelegate = itemDelegate();
  setItemDelegate(new TPlainEntryDelegate(this));
  if (toolkitDelegate && toolkitDelegate->parent() == this) delete toolkitDelegate;
  setTextElideMode(Qt::ElideNone);
  setSelectionMode(SingleSelection);
  setSelectionBehavior(SelectRows);
  setEditTriggers(NoEditTriggers);
  setFrameStyle(QFrame::Box | QFrame::Plain);
  setLineWidth(1);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  setMouseTracking(true);
  viewport()->setMouseTracking(true);
  verticalScrollBar()->setMouseTracking(true);
  verticalScrollBar()->installEventFilter(this);
  geometryTimer_.setSingleShot(true);
  connect(&geometryTimer_, &QTimer::timeout, this, [this] {
    lastTimedFlush_.start();
    FlushGeometry();
  });
}

TListBox::~TListBox() = default;

int TListBox::RowHeight() const {
  QAbstractItemDelegate* delegate = itemDelegate();
  if (!rowHeightFrom_ || rowHeightFrom_ != delegate) {
    rowHeightFrom_ = delegate;
    QStyleOptionViewItem option;
    initViewItemOption(&option);
    const int height = delegate ? delegate->sizeHint(option, QModelIndex()).height() : 0;
    rowHeight_ = height > 0 ? height : TListBoxItemLook{}.height;
  }
  return rowHeight_;
}

QRectF TListBox::ContentRect() const { return QRectF(viewport()->geometry()); }

QRectF TListBox::ItemRect(int index) const {
  const QRectF content = ContentRect();
  const int height = RowHeight();
  return QRectF(content.left(), content.top() + qreal(index) * height - verticalOffset(),
                content.width(), height);
}

TListBoxItem* TListBox::ItemByPoint(qreal X, qreal Y) const {
  const int count = Count();
  if (count == 0) return nullptr;
  const QRectF content = ContentRect();
  const qreal firstTop = content.top() - verticalOffset();
  // The entry whose top edge is at or above Y, and the one above it, which wins when Y lies
  // exactly on the line between the two.
  const qreal below = std::floor((Y - firstTop) / RowHeight());
  if (!(below >= 0 && below <= count)) return nullptr;
  for (const int row : {int(below) - 1, int(below)}) {
    if (row < 0 || row >= count) continue;
    const QRectF r = ItemRect(row);
    const bool inView = r.top() < content.bottom() && r.bottom() > content.top();
    if (inView && r.left() <= X && X <= r.right() && r.top() <= Y && Y <= r.bottom())
      return items_->Item(row);
  }
  return nullptr;
}

QRect TListBox::visualRect(const QModelIndex& index) const {
  if (!index.isValid() || index.model() != items_) return QRect();
  const int height = RowHeight();
  return QRect(0, index.row() * height - verticalOffset(), viewport()->width(), height);
}

void TListBox::scrollTo(const QModelIndex& index, ScrollHint hint) {
  if (!index.isValid()) return;
  FlushGeometry();  // the entry may lie beyond the scroll bar's range until the deferred layout
  const int rowHeight = RowHeight();
  const int top = index.row() * rowHeight;
  const int bottom = top + rowHeight;
  const int height = viewport()->height();
  QScrollBar* bar = verticalScrollBar();
  int value = bar->value();
  switch (hint) {
    case EnsureVisible:
      if (top < value)
        value = top;
      else if (bottom > value + height)
        value = bottom - height;
      break;
    case PositionAtTop: value = top; break;
    case PositionAtBottom: value = bottom - height; break;
    case PositionAtCenter: value = top - (height - rowHeight) / 2; break;
  }
  bar->setValue(value);
}

QModelIndex TListBox::indexAt(const QPoint& point) const {
  if (!viewport()->rect().contains(point)) return QModelIndex();
  const int row = (point.y() + verticalOffset()) / RowHeight();
  return row < Count() ? items_->index(row) : QModelIndex();
}

void TListBox::reset() {
  std::fill(std::begin(pressed_), std::end(pressed_), nullptr);
  QAbstractItemView::reset();
}

int TListBox::RowsInView() const { return std::max(1, viewport()->height() / RowHeight()); }

QModelIndex TListBox::moveCursor(CursorAction action, Qt::KeyboardModifiers) {
  const int count = Count();
  if (count == 0) return QModelIndex();
  const QModelIndex current = currentIndex();
  const int at = current.isValid() ? current.row() : -1;
  int row = at;
  switch (action) {
    case MoveUp:
    case MovePrevious: row = at < 0 ? 0 : at - 1; break;
    case MoveDown:
    case MoveNext: row = at + 1; break;
    case MovePageUp: row = at - RowsInView(); break;
    case MovePageDown: row = at + RowsInView(); break;
    case MoveHome: row = 0; break;
    case MoveEnd: row = count - 1; break;
    case MoveLeft:
    case MoveRight: break;
  }
  return items_->index(std::clamp(row, 0, count - 1));
}

int TListBox::horizontalOffset() const { return 0; }

int TListBox::verticalOffset() const { return verticalScrollBar()->value(); }

bool TListBox::isIndexHidden(const QModelIndex&) const { return false; }

void TListBox::setSelection(const QRect& rect, QItemSelectionModel::SelectionFlags command) {
  const int count = Count();
  if (count == 0) return;
  const QRect area = rect.normalized();
  const int height = RowHeight();
  const int first = std::clamp((area.top() + verticalOffset()) / height, 0, count - 1);
  const int last = std::clamp((area.bottom() + verticalOffset()) / height, 0, count - 1);
  selectionModel()->select(QItemSelection(items_->index(first), items_->index(last)), command);
}

QRegion TListBox::visualRegionForSelection(const QItemSelection& selection) const {
  QRegion region;
  const int offset = verticalOffset();
  const int height = RowHeight();
  const int firstInView = offset / height;
  const int lastInView = (offset + viewport()->height()) / height;
  for (const QItemSelectionRange& range : selection) {
    const int top = std::max(range.top(), firstInView);
    const int bottom = std::min(range.bottom(), lastInView);
    if (top <= bottom)
      region += QRect(0, top * height - offset, viewport()->width(), (bottom - top + 1) * height);
  }
  return region;
}

void TListBox::updateGeometries() {
  geometryPending_ = false;
  geometryTimer_.stop();
  const int height = viewport()->height();
  QScrollBar* bar = verticalScrollBar();
  bar->setSingleStep(RowHeight());
  bar->setPageStep(height);
  bar->setRange(0, std::max(0, Count() * RowHeight() - height));
  horizontalScrollBar()->setRange(0, 0);
  QAbstractItemView::updateGeometries();
}

void TListBox::rowsInserted(const QModelIndex& parent, int start, int end) {
  QAbstractItemView::rowsInserted(parent, start, end);
  const int height = RowHeight();
  const QRect added(0, start * height - verticalOffset(), viewport()->width(),
                    (end - start + 1) * height);
  const bool inView = added.intersects(viewport()->rect());
  if (inView || !isVisible()) {
    updateGeometries();
    if (inView) viewport()->update(added);
    return;
  }
  // Entries appended below the view change nothing in it but the scroll bar's range and thumb.
  // Laying the list out for every entry would redraw the bar once per entry, so the layout is
  // deferred to the next frame: at once after a pause, else one frame after the last time.
  // Meanwhile the scroll offset stays where it is (a range that only grows never moves it), so
  // every row keeps its place and ItemByPoint, visualRect and painting stay exact; whatever could
  // scroll (scrollTo, the wheel, the bar itself) runs the deferred layout first, and so does the
  // next paint of the entries.
  geometryPending_ = true;
  if (!geometryTimer_.isActive()) {
    const qint64 since = lastTimedFlush_.isValid() ? lastTimedFlush_.elapsed() : FrameIntervalMs;
    geometryTimer_.start(int(std::clamp<qint64>(FrameIntervalMs - since, 0, FrameIntervalMs)));
  }
}

// ---------------------------------------------------------------- assistive technology

void TListBox::currentChanged(const QModelIndex& current, const QModelIndex& previous) {
  QAbstractItemView::currentChanged(current, previous);
  if (QAccessible::isActive() && hasFocus()) AnnounceFocusedEntry();
}

void TListBox::selectionChanged(const QItemSelection& selected, const QItemSelection& deselected) {
  QAbstractItemView::selectionChanged(selected, deselected);
  if (!QAccessible::isActive()) return;
  // The list selects single entries, so each side names one entry at most.
  for (const auto& [range, change] : {std::pair{&deselected, QAccessible::SelectionRemove},
                                      std::pair{&selected, QAccessible::Selection}}) {
    for (const QModelIndex& index : range->indexes()) {
      QAccessibleEvent event(this, change);
      event.setChild(index.row());
      QAccessible::updateAccessibility(&event);
    }
  }
}

void TListBox::AnnounceFocusedEntry() {
  const QModelIndex current = currentIndex();
  if (!current.isValid()) return;
  QAccessibleEvent event(this, QAccessible::Focus);
  event.setChild(current.row());
  QAccessible::updateAccessibility(&event);
}

void TListBox::FlushGeometry() {
  if (geometryPending_) updateGeometries();
}

void TListBox::paintEvent(QPaintEvent* event) {
  // A frame is drawn: the deferred layout for the entries appended since the last one runs first.
  FlushGeometry();
  const int count = Count();
  if (count == 0) return;
  QPainter painter(viewport());
  const int offset = verticalOffset();
  const QRect area = event->rect();
  const int height = RowHeight();
  const int first = std::max(0, (area.top() + offset) / height);
  const int last = std::min(count - 1, (area.bottom() + offset) / height);

  QStyleOptionViewItem option;
  initViewItemOption(&option);
  const QStyle::State state = option.state & ~QStyle::State_HasFocus;
  const QModelIndex current = currentIndex();
  const bool focused = hasFocus();
  for (int row = first; row <= last; ++row) {
    const QModelIndex index = items_->index(row);
    option.rect = visualRect(index);
    option.index = index;
    option.state = state;
    if (selectionModel()->isSelected(index)) option.state |= QStyle::State_Selected;
    if (focused && index == current) option.state |= QStyle::State_HasFocus;
    itemDelegate()->paint(&painter, option, index);
  }
}

// ---------------------------------------------------------------- pointer

bool TListBox::Contains(QPointF at) const {
  return at.x() >= 0 && at.x() < width() && at.y() >= 0 && at.y() < height();
}

QPointF TListBox::ListPoint(const QMouseEvent& event) const {
  // Events reach here from the viewport, the frame and the scroll bar; the global position puts
  // them all into the list's own coordinates.
  return mapFromGlobal(event.globalPosition());
}

TListBoxItem** TListBox::PressedSlot(Qt::MouseButton button) {
  switch (button) {
    case Qt::LeftButton: return &pressed_[0];
    case Qt::RightButton: return &pressed_[1];
    case Qt::MiddleButton: return &pressed_[2];
    default: return nullptr;
  }
}

void TListBox::Press(QMouseEvent& event) {
  const QPointF at = ListPoint(event);
  TListBoxItem* item = ItemByPoint(at.x(), at.y());
  if (TListBoxItem** slot = PressedSlot(event.button())) *slot = item;
  if (event.button() == Qt::LeftButton && item) {
    // Selecting by mouse does not scroll: the entry stays under the pointer for the release.
    const bool autoScroll = hasAutoScroll();
    setAutoScroll(false);
    selectionModel()->setCurrentIndex(items_->IndexOf(*item), QItemSelectionModel::ClearAndSelect);
    setAutoScroll(autoScroll);
  }
  event.accept();
}

void TListBox::Move(QMouseEvent& event) {
  const QPointF at = ListPoint(event);
  const TShiftState shift{event.modifiers(), event.buttons()};
  if (OnMouseMove) RunHandler([&] { OnMouseMove(this, shift, float(at.x()), float(at.y())); });
}

void TListBox::mousePressEvent(QMouseEvent* event) { Press(*event); }

// Qt reports the second press of a double click as a double-click event: a press like any other.
void TListBox::mouseDoubleClickEvent(QMouseEvent* event) { Press(*event); }

void TListBox::mouseReleaseEvent(QMouseEvent* event) {
  event->accept();
  TListBoxItem** slot = PressedSlot(event->button());
  if (!slot) return;
  TListBoxItem* pressed = std::exchange(*slot, nullptr);
  const QPointF at = ListPoint(*event);
  // An entry partly scrolled out of view reaches beyond the list: a release over that hidden part
  // lies over another control (a button), not over the entry.
  if (pressed && Contains(at) && pressed == ItemByPoint(at.x(), at.y()) && OnItemClick)
    RunHandler([&] { OnItemClick(this, pressed); });
}

void TListBox::mouseMoveEvent(QMouseEvent* event) {
  event->accept();
  Move(*event);
}

bool TListBox::event(QEvent* event) {
  // The frame around the viewport is the list's own area; the scroll area would pass movement
  // there on to the window, unreported.
  if (event->type() == QEvent::MouseMove) {
    auto& move = *static_cast<QMouseEvent*>(event);
    move.accept();
    Move(move);
    return true;
  }
  return QAbstractItemView::event(event);
}

void TListBox::leaveEvent(QEvent* event) {
  QAbstractItemView::leaveEvent(event);
  if (OnMouseLeave) RunHandler([this] { OnMouseLeave(this); });
}

// Taking the focus makes no entry current: the selection moves only when a key moves it.
void TListBox::focusInEvent(QFocusEvent* event) {
  QAbstractScrollArea::focusInEvent(event);
  viewport()->update();
  // The widget announces the list itself as focused only after this handler; the current entry,
  // which is what has the focus for the user, follows that announcement.
  if (QAccessible::isActive() && currentIndex().isValid()) {
    QMetaObject::invokeMethod(
        this,
        [this] {
          if (QAccessible::isActive() && hasFocus()) AnnounceFocusedEntry();
        },
        Qt::QueuedConnection);
  }
}

// The copy keys copy the current entry's label, cleaned of control characters, as the toolkit's
// views would copy it raw; every other key is the toolkit's.
void TListBox::keyPressEvent(QKeyEvent* event) {
  if (!event->matches(QKeySequence::Copy)) {
    QAbstractItemView::keyPressEvent(event);
    return;
  }
  event->accept();
  if (const TListBoxItem* item = items_->Item(currentIndex().row()))
    QGuiApplication::clipboard()->setText(PlainText(item->Text()));
}

void TListBox::wheelEvent(QWheelEvent* event) {
  FlushGeometry();
  QAbstractItemView::wheelEvent(event);
}

bool TListBox::eventFilter(QObject* watched, QEvent* event) {
  if (watched == verticalScrollBar()) {
    switch (event->type()) {
      // The scroll bar is part of the list: pointer movement over it is movement over the list.
      case QEvent::MouseMove: Move(*static_cast<QMouseEvent*>(event)); break;
      // Whatever scrolls by the bar does so over the range of every entry.
      case QEvent::MouseButtonPress:
      case QEvent::MouseButtonDblClick:
      case QEvent::Wheel:
      case QEvent::KeyPress: FlushGeometry(); break;
      default: break;
    }
  }
  return QAbstractItemView::eventFilter(watched, event);
}
