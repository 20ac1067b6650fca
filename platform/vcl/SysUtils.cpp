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
