// Linked beside the program's entry point (app/main.cpp) into the test build answered/hadrel-seekwell.
#include "AnsweredBoxes.h"

#include <QAbstractButton>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMessageBox>
#include <cstdio>

#include "Dialogs.h"

namespace {

// The box on standard error as one line of JSON, and OK.
void AnswerBox(QMessageBox& box) {
  QJsonObject fields;
  fields.insert(QStringLiteral("title"), box.windowTitle());
  fields.insert(QStringLiteral("text"), box.text());
  fields.insert(QStringLiteral("icon"), box.icon() == QMessageBox::Critical
                                            ? QStringLiteral("error")
                                            : QStringLiteral("other"));
  const QByteArray line =
      AnsweredBoxPrefix + QJsonDocument(fields).toJson(QJsonDocument::Compact) + '\n';
  std::fwrite(line.constData(), 1, std::size_t(line.size()), stderr);
  std::fflush(stderr);
  box.button(QMessageBox::Ok)->click();
}

// Installed before main runs, so that it answers every box the program shows.
[[maybe_unused]] const bool installed = [] {
  TDialogService::SetShownHook(AnswerBox);
  return true;
}();

}  // namespace
