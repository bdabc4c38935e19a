// The message boxes on Linux: a modal QMessageBox.
#include <QAbstractButton>
#include <QMessageBox>
#include <QTimer>

#include "ui/platform/Platform.h"

namespace {

class TShownMessageBox final : public TShownBox {
 public:
  explicit TShownMessageBox(QMessageBox& box) : box_(box) {}

  QString Title() const override { return box_.windowTitle(); }
  QString Text() const override { return box_.text(); }
  bool ErrorIcon() const override { return box_.icon() == QMessageBox::Critical; }
  QStringList Buttons() const override {
    QStringList captions;
    for (QAbstractButton* button : box_.buttons()) captions << button->text();
    return captions;
  }
  QWidget* Owner() const override { return box_.parentWidget(); }
  QObject& Life() override { return box_; }
  void Confirm() override { box_.button(QMessageBox::Ok)->click(); }

 private:
  QMessageBox& box_;
};

}  // namespace

namespace Platform {

void ShowErrorBox(QWidget* owner, const QString& title, const QString& text,
                  const TDialogService::ShownHook& hook) {
  QMessageBox box(QMessageBox::Critical, title, text, QMessageBox::Ok, owner);
  box.setTextFormat(Qt::PlainText);
  TShownMessageBox shown(box);  // lives as long as the box: a hook may keep it
  if (hook) QTimer::singleShot(0, &box, [&shown, hook] { hook(shown); });
  box.exec();
}

void ShowApplicationErrorBox(const QString& title, const QString& text,
                             const TDialogService::ShownHook& hook) {
  ShowErrorBox(nullptr, title, text, hook);
}

}  // namespace Platform
