// The mark a program of this project holds while it runs on Windows: a named mutex whose name
// identifies the folder the program's file lies in. The window and the scan program of one folder
// hold the same mark, and the installer of that folder (data/windows/installer.nsi, which builds
// the same name) asks for it before it replaces or removes a file there. The system drops a
// program's hold when its process ends, however it ends.
#pragma once

#include <string>
#include <string_view>

namespace RunningMark {

// "Global\Hadrel-Seekwell:" followed by the folder's long path (short 8.3 names expanded where
// the folder exists), without a "\\?\" prefix or a trailing "\", in lower case (invariant locale)
// and with "/" for "\" (a mutex's name takes no backslash after its namespace). The global
// namespace is seen from every session: a scan run from a scheduled task or a remote shell counts
// as much as the window on the desktop.
std::wstring NameForFolder(std::wstring_view folder);

// Takes the mark of the folder of this process's program file and holds it until the process
// ends. Best effort: where it cannot be had (a name over the system's limit of 260 characters),
// the program runs all the same.
void HoldForThisProgram() noexcept;

}  // namespace RunningMark
