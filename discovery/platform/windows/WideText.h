// The Windows API's wide strings (UTF-16) as the UTF-8 text the program's messages and records use,
// for the Windows code of the discovery library and of the scan program.
#pragma once

#include <string>

// UTF-8 of a NUL-terminated wide string; empty for none.
std::string Utf8(const wchar_t* text);
