#include "ui/Dialogs.h"

#include "ui/platform/Platform.h"

namespace {

TDialogService::ShownHook& InstalledHook() {
  static TDialogService::ShownHook hook;
  return hook;
}

}  // namespace

void TDialogService::SetShownHook(ShownHook hook) { InstalledHook() = std::move(hook); }

void TDialogService::ShowError(QWidget* owner, const QString& title, const QString& text) {
  Platform::ShowErrorBox(owner, title, text, InstalledHook());
}

void TDialogService::ShowApplicationError(const QString& title, const QString& text) {
  Platform::ShowApplicationErrorBox(title, text, InstalledHook());
}
