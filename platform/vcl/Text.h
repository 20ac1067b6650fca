// Text types of the class library and the conversions between them.
//
// AnsiString holds 8-bit text in code page 1251, byte for byte as it stands in
// stations.ini and in the programs' texts; it is never re-encoded on its way through
// the system. WideString is UTF-16. The desktop speaks UTF-8, so the stand-ins
// convert at their edge (an A-function converts its text and calls the real one).
#pragma once

#include <string>
#include <string_view>

using AnsiString = std::string;     // code page 1251 bytes
using WideString = std::u16string;  // UTF-16 code units

// Code page 1251 <-> UTF-16. Characters that code page 1251 lacks become '?'.
WideString AnsiToWide(std::string_view ansi);
AnsiString WideToAnsi(std::u16string_view wide);

// Code page 1251 <-> UTF-8.
std::string AnsiToUtf8(std::string_view ansi);
AnsiString Utf8ToAnsi(std::string_view utf8);

// UTF-16 <-> UTF-8. Broken sequences become U+FFFD.
std::string WideToUtf8(std::u16string_view wide);
WideString Utf8ToWide(std::string_view utf8);
