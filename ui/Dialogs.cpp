#include "Dialogs.h"

#include <QMessageBox>
#include <QTimer>

namespace {

TDialogService::ShownHook& InstalledHook() {
  static TDialogService::ShownHook hook;
  return hook;
}

}  // namespace

void TDialogService::SetShownHook(ShownHook hook) { InstalledHook() = std::move(hook); }

void TDialogService::ShowError(QWidget* owner, const QString& title, const QString& text) {
  QMessageBox box(QMessageBox::Critical, title, text, QMessageBox::Ok, owner);
  box.setTextFormat(Qt::PlainText);
  if (ShownHook hook = InstalledHook())
    QTimer::singleShot(0, &box, [&box, hook = std::move(hook)] { hook(box); });
  box.exec();
}
