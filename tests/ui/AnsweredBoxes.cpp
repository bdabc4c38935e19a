// Linked beside the program's entry point (app/main.cpp) into the test build
// answered/hadrel-seekwell.
#include "tests/ui/AnsweredBoxes.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <cstdio>

#include "ui/Dialogs.h"

namespace {

// The box on standard error as one line of JSON, and OK.
void AnswerBox(TShownBox& box) {
  QJsonObject fields;
  fields.insert(QStringLiteral("title"), box.Title());
  fields.insert(QStringLiteral("text"), box.Text());
  fields.insert(QStringLiteral("icon"),
                box.ErrorIcon() ? QStringLiteral("error") : QStringLiteral("other"));
  const QByteArray line =
      AnsweredBoxPrefix + QJsonDocument(fields).toJson(QJsonDocument::Compact) + '\n';
  std::fwrite(line.constData(), 1, std::size_t(line.size()), stderr);
  std::fflush(stderr);
  box.Confirm();
}

// Installed before main runs, so that it answers every box the program shows.
[[maybe_unused]] const bool installed = [] {
  TDialogService::SetShownHook(AnswerBox);
  return true;
}();

}  // namespace
