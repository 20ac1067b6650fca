#include "platform/vcl/SysUtils.h"

#include <algorithm>
#include <string>
#include <utility>

Exception::Exception(AnsiString message) : FMessage(std::move(message)) {}

EInOutError::EInOutError(AnsiString message, int errorCode)
    : Exception(std::move(message)), ErrorCode(errorCode) {}

namespace {

// Lower and upper case of every byte of code page 1251, derived from the code page
// table so that both always agree with AnsiToWide.
struct CaseTables {
  char lower[256];
  char upper[256];

  CaseTables() {
    for (int b = 0; b < 256; ++b) lower[b] = upper[b] = char(b);
    for (int b = 0; b < 256; ++b) {
      const char16_t c = AnsiToWide(std::string(1, char(b)))[0];
      char16_t small = c;
      if ((c >= u'A' && c <= u'Z') || (c >= 0x0410 && c <= 0x042F))
        small = c + 0x20;
      else if (c >= 0x0400 && c <= 0x040F)
        small = c + 0x50;
      else if (c == 0x0490)
        small = 0x0491;  // Ґ
      if (small == c) continue;
      const AnsiString back = WideToAnsi(std::u16string(1, small));
      if (back.size() != 1 || back[0] == '?') continue;
      lower[b] = back[0];
      upper[uint8_t(back[0])] = char(b);
    }
  }
};

const CaseTables& Case() {
  static const CaseTables tables;
  return tables;
}

}  // namespace

AnsiString AnsiLowerCase(const AnsiString& s) {
  const CaseTables& t = Case();
  AnsiString out = s;
  for (char& c : out) c = t.lower[uint8_t(c)];
  return out;
}

AnsiString AnsiUpperCase(const AnsiString& s) {
  const CaseTables& t = Case();
  AnsiString out = s;
  for (char& c : out) c = t.upper[uint8_t(c)];
  return out;
}

int AnsiCompareText(const AnsiString& a, const AnsiString& b) {
  const CaseTables& t = Case();
  const size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    const int x = uint8_t(t.lower[uint8_t(a[i])]);
    const int y = uint8_t(t.lower[uint8_t(b[i])]);
    if (x != y) return x - y;
  }
  return a.size() < b.size() ? -1 : a.size() > b.size() ? 1 : 0;
}

bool AnsiSameText(const AnsiString& a, const AnsiString& b) {
  return a.size() == b.size() && AnsiCompareText(a, b) == 0;
}

namespace {

struct ScanResult {
  uint32_t magnitude = 0;  // the digits read
  bool negative = false;
  size_t stop = 0;  // index of the first character that did not fit; size() when none
  bool ok = false;  // every character read, at least one digit
};

int DigitValue(char c, bool hex) {
  if (c >= '0' && c <= '9') return c - '0';
  if (!hex) return -1;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The one reader behind StrToInt and Val; bareX admits "x" and "X" as hex prefixes.
ScanResult ScanInteger(const AnsiString& s, bool bareX) {
  ScanResult r;
  const size_t n = s.size();
  size_t i = 0;
  while (i < n && s[i] == ' ') ++i;
  if (i < n && (s[i] == '-' || s[i] == '+')) r.negative = s[i++] == '-';
  bool hex = false;
  if (i < n && s[i] == '$') {
    hex = true;
    i += 1;
  } else if (i + 1 < n && s[i] == '0' && (s[i + 1] == 'x' || s[i + 1] == 'X')) {
    hex = true;
    i += 2;
  } else if (bareX && i < n && (s[i] == 'x' || s[i] == 'X')) {
    hex = true;
    i += 1;
  }
  // Hexadecimal covers all 32 bits; decimal stops at the signed range.
  const uint64_t limit = hex ? 0xFFFFFFFFu : r.negative ? 0x80000000u : 0x7FFFFFFFu;
  const unsigned base = hex ? 16 : 10;
  uint64_t magnitude = 0;
  size_t digits = 0;
  for (; i < n; ++i) {
    const int d = DigitValue(s[i], hex);
    if (d < 0) break;
    const uint64_t next = magnitude * base + unsigned(d);
    if (next > limit) break;
    magnitude = next;
    ++digits;
  }
  r.magnitude = uint32_t(magnitude);
  r.stop = i;
  r.ok = i == n && digits > 0;
  return r;
}

// The number with its sign, wrapped to 32 bits as the platform does for hexadecimal.
int32_t Signed(const ScanResult& r) {
  const uint32_t bits = r.negative ? 0u - r.magnitude : r.magnitude;
  return int32_t(bits);
}

}  // namespace

bool TryStrToInt(const AnsiString& s, int32_t& value) {
  const ScanResult r = ScanInteger(s, false);
  if (!r.ok) return false;
  value = Signed(r);
  return true;
}

int32_t StrToInt(const AnsiString& s) {
  int32_t value = 0;
  if (!TryStrToInt(s, value)) throw EConvertError("'" + s + "' is not a valid integer value");
  return value;
}

int32_t StrToIntDef(const AnsiString& s, int32_t defaultValue) {
  int32_t value = defaultValue;
  return TryStrToInt(s, value) ? value : defaultValue;
}

void Val(const AnsiString& s, int32_t& value, int32_t& code) {
  const ScanResult r = ScanInteger(s, true);
  if (r.ok) {
    value = Signed(r);
    code = 0;
  } else {
    value = int32_t(r.magnitude);  // the digits before the stop, the sign left out
    code = int32_t(r.stop + 1);
  }
}

AnsiString IntToStr(int64_t value) { return std::to_string(value); }
