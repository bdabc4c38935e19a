#include "Dialogs.h"

#include <QAbstractButton>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMessageBox>
#include <QTimer>
#include <cstdio>

namespace {

TDialogService::ShownHook& InstalledHook() {
  static TDialogService::ShownHook hook;
  return hook;
}

// The box on standard error as one line of JSON, and OK.
void AnswerUnattended(QMessageBox& box) {
  QJsonObject fields;
  fields.insert(QStringLiteral("title"), box.windowTitle());
  fields.insert(QStringLiteral("text"), box.text());
  fields.insert(QStringLiteral("icon"), box.icon() == QMessageBox::Critical
                                            ? QStringLiteral("error")
                                            : QStringLiteral("other"));
  const QByteArray line = TDialogService::UnattendedPrefix +
                          QJsonDocument(fields).toJson(QJsonDocument::Compact) + '\n';
  std::fwrite(line.constData(), 1, std::size_t(line.size()), stderr);
  std::fflush(stderr);
  box.button(QMessageBox::Ok)->click();
}

}  // namespace

void TDialogService::SetShownHook(ShownHook hook) { InstalledHook() = std::move(hook); }

void TDialogService::ShowError(QWidget* owner, const QString& title, const QString& text) {
  QMessageBox box(QMessageBox::Critical, title, text, QMessageBox::Ok, owner);
  box.setTextFormat(Qt::PlainText);
  ShownHook hook = InstalledHook();
  if (!hook && !qEnvironmentVariableIsEmpty(UnattendedVariable)) hook = AnswerUnattended;
  if (hook) QTimer::singleShot(0, &box, [&box, hook] { hook(box); });
  box.exec();
}
