// The faces that stand in for the window's fonts ("Arial" for the buttons, "Segoe UI" for the list
// entries) where they are not installed, in order of preference; one table per platform
// (platform/posix, platform/windows), chosen by the build.
#pragma once

#include <QString>
#include <QStringList>
#include <utility>
#include <vector>

std::vector<std::pair<QString, QStringList>> LookFontSubstitutes();
