// The class library's exception family and its text and integer helpers.
//
// Every failure the programs raise is an Exception carrying a message text (8-bit,
// code page 1251). The kinds the programs tell apart:
//   EInOutError    a file could not be created, opened, read or written
//   EConvertError  a text is not an integer; an object cannot be assigned to another
//   EListError     a string list was asked for an entry it does not have
#pragma once

#include <cstdint>
#include <exception>

#include "platform/vcl/Text.h"

class Exception : public std::exception {
 public:
  explicit Exception(AnsiString message);

  const AnsiString& Message() const { return FMessage; }
  // The message bytes, as they stand (code page 1251).
  const char* what() const noexcept override { return FMessage.c_str(); }

 private:
  AnsiString FMessage;
};

class EInOutError : public Exception {
 public:
  // errorCode is the system's error number (errno) behind the failure, 0 when none.
  explicit EInOutError(AnsiString message, int errorCode = 0);

  int ErrorCode;
};

class EConvertError : public Exception {
 public:
  using Exception::Exception;
};

class EListError : public Exception {
 public:
  using Exception::Exception;
};

// Letter case of code page 1251 text: the Latin letters and every Cyrillic letter of
// the code page (А-Я/а-я, Ё/ё, the Ukrainian, Belarusian, Serbian and Macedonian ones).
// Other bytes stay as they are.
AnsiString AnsiLowerCase(const AnsiString& s);
AnsiString AnsiUpperCase(const AnsiString& s);
// Compares byte by byte after folding letters to lower case: <0, 0 or >0.
int AnsiCompareText(const AnsiString& a, const AnsiString& b);
bool AnsiSameText(const AnsiString& a, const AnsiString& b);

// Integers as text.
//
// StrToInt is the strict conversion: optional leading spaces, an optional sign, then
// decimal digits, or hexadecimal digits after "$", "0x" or "0X", and nothing else. The
// value must fit 32 bits (hexadecimal up to $FFFFFFFF, which reads as -1). Anything
// else raises EConvertError "'<text>' is not a valid integer value".
int32_t StrToInt(const AnsiString& s);
// StrToInt that reports failure instead of raising; value is untouched then.
bool TryStrToInt(const AnsiString& s, int32_t& value);
int32_t StrToIntDef(const AnsiString& s, int32_t defaultValue);

// The lenient parser (the menu tags of the station list read their numbers with it):
// leading spaces are skipped, then an optional sign, then decimal digits, or
// hexadecimal digits after "$", "x", "X", "0x" or "0X".
//   - All of s read: code = 0, value = the number with its sign.
//   - Otherwise code = the 1-based position of the first character that does not fit
//     (s.size() + 1 when the text ends before a digit came), and value = the digits
//     read before it, without the sign, 0 when there were none.
// A digit that would take the number beyond 32 bits does not fit either.
void Val(const AnsiString& s, int32_t& value, int32_t& code);

// Decimal text, "-" for negative numbers.
AnsiString IntToStr(int64_t value);
