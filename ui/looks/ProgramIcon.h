// The program icon, for the window and its task-bar entry.
#pragma once

#include <QIcon>

// One square image for each of the build's icon sizes (SeekwellConfig::IconSizes).
QIcon ProgramIcon();
