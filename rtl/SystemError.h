#pragma once

#include <string>

// The system's text for an error code, as error messages show it: its trailing blanks, line
// breaks and full stops removed. The code is an errno value, or on Windows a system error code
// (GetLastError()), whose text comes from the system's message table.
std::u16string SystemErrorReason(int ACode);
