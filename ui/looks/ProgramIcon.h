// The program icon, for the window and its task-bar entry.
#pragma once

#include <QIcon>

// Six square images of 16, 32, 48, 64, 128 and 256 pixels.
QIcon ProgramIcon();
