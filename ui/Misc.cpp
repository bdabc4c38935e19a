#include "ui/Misc.h"

#include "ui/platform/Platform.h"

namespace {

TMisc::OpenHook& InstalledHook() {
  static TMisc::OpenHook hook;
  return hook;
}

}  // namespace

void TMisc::SetOpenHook(OpenHook hook) { InstalledHook() = std::move(hook); }

void TMisc::Open(const QString& sCommand) {
  if (const OpenHook& hook = InstalledHook()) {
    hook(sCommand);
    return;
  }
  Platform::OpenUrl(sCommand);
}
