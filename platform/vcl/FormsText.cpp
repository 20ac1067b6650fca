/*
 * A recursive-descent parser that turns form text into a tree of TFormObject values. Next cuts one
 * token from the text into fTok; the parsing methods look at it and call Next once they have used
 * it. Each of them starts with its first token already in fTok and leaves the token after its
 * construct there, which is what lets them call one another. Binary data is the exception, read
 * straight from the characters. Errors leave as EParserError through Fail.
 */
#include "platform/vcl/FormsText.h"

#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>

namespace forms {
namespace {

// Plain ASCII ranges, independent of the locale: a Cyrillic letter outside a quoted string is an
// invalid character.
bool IsIdentStart(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }
bool IsIdentChar(char c) { return IsIdentStart(c) || (c >= '0' && c <= '9'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
// Gives -1 for other characters, including the zero that Peek returns at the end, so digit loops
// stop there.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// One pass over the text with one token of look-ahead. The token is read only when the
// parser moves on, so the parser can take over the raw text after a "{" (binary data).
class Parser {
 public:
  // Both views must outlive the parser; the tree it returns holds its own copies.
  Parser(std::string_view text, std::string_view source) : fText(text), fSource(source) {}

  TFormObject Parse() {
    Next();
    TFormObject root = ParseObject(0);
    // Anything but blanks after the root's "end" is an error.
    if (fTok.kind != tEof) Fail("End of text expected");
    return root;
  }

  // Leaves the rest of the text unchecked, except that the token following the header has already
  // been scanned and must be valid.
  TFormObject ParseHeader() {
    Next();
    return ParseObjectHeader(0);
  }

 private:
  enum TokKind { tEof, tIdent, tInteger, tFloat, tString, tSymbol };
  // kind tells which of the other fields counts. Next starts from a fresh Token, so nothing is
  // left over from the one before.
  struct Token {
    TokKind kind = tEof;
    int line = 1;
    char symbol = 0;
    AnsiString ident;
    int64_t integer = 0;
    double real = 0;
    WideString text;
  };

  // Names the line on which the current token starts, not where scanning stopped; inside binary
  // data that is the line of the "{".
  [[noreturn]] void Fail(const std::string& what) const { FailAt(what, fTok.line); }
  [[noreturn]] void FailAt(const std::string& what, int line) const {
    throw EParserError(AnsiString(fSource) + ": " + what + " on line " + std::to_string(line));
  }

  // Returns zero past the end, so looking ahead needs no bounds check. A real zero byte looks the
  // same, so AtEnd decides where the text ends.
  char Peek(size_t ahead = 0) const {
    return fPos + ahead < fText.size() ? fText[fPos + ahead] : '\0';
  }
  bool AtEnd() const { return fPos >= fText.size(); }

  void SkipBlanks() {
    while (!AtEnd()) {
      const char c = fText[fPos];
      if (c == ' ' || c == '\t') {
        ++fPos;
      } else if (c == '\n') {
        ++fPos;
        ++fLine;
      } else if (c == '\r') {
        ++fPos;
        if (Peek() == '\n') ++fPos;  // CR LF is one line break
        ++fLine;
      } else {
        break;
      }
    }
  }

  void Next() {
    SkipBlanks();
    fTok = Token{};
    fTok.line = fLine;
    // The fresh token is already tEof, so calling Next again at the end is harmless.
    if (AtEnd()) return;
    const char c = fText[fPos];
    if (IsIdentStart(c)) {
      const size_t start = fPos;
      while (!AtEnd() && IsIdentChar(fText[fPos])) ++fPos;
      fTok.kind = tIdent;
      fTok.ident = AnsiString(fText.substr(start, fPos - start));
    } else if (IsDigit(c) || (c == '-' && IsDigit(Peek(1)))) {
      // A "-" gets here only with a digit right behind it; alone it is an invalid character.
      ReadNumber();
    } else if (c == '$') {
      ReadHexNumber();
    } else if (c == '\'' || c == '#') {
      ReadString();
    } else if (std::string_view("=:.[](){}<>,+").find(c) != std::string_view::npos) {
      // Steps over this one character only. After "{" the position is therefore at the first
      // binary digit, where ReadBinary takes over.
      ++fPos;
      fTok.kind = tSymbol;
      fTok.symbol = c;
    } else {
      Fail("Invalid character");
    }
  }

  // Whether the number is an integer or a float is known only after its digits, so overflow is
  // noted and not raised at once: 99999999999999999999.5 is a valid float, but the same digits
  // without the fraction are out of range.
  void ReadNumber() {
    const size_t start = fPos;
    const bool negative = Peek() == '-';
    if (negative) ++fPos;
    uint64_t magnitude = 0;
    bool overflow = false;
    while (IsDigit(Peek())) {
      const unsigned digit = unsigned(Peek() - '0');
      // Tested before multiplying, while the result can still be predicted: after
      // 1844674407370955161 a digit 5 just fits in 64 bits and a 6 does not.
      if (magnitude > (std::numeric_limits<uint64_t>::max() - digit) / 10) overflow = true;
      magnitude = magnitude * 10 + digit;
      ++fPos;
    }
    bool isFloat = false;
    if (Peek() == '.' && IsDigit(Peek(1))) {
      isFloat = true;
      ++fPos;
      while (IsDigit(Peek())) ++fPos;
    }
    if ((Peek() == 'e' || Peek() == 'E') &&
        (IsDigit(Peek(1)) || ((Peek(1) == '+' || Peek(1) == '-') && IsDigit(Peek(2))))) {
      isFloat = true;
      // Steps over the "e" and the sign or first digit checked above. An "e" without digits is
      // left in place and fails below as an invalid number.
      fPos += 2;
      while (IsDigit(Peek())) ++fPos;
    }
    const size_t end = fPos;
    // A float may carry its type: s(ingle), c(urrency), d(ate).
    if (isFloat && std::string_view("sScCdD").find(Peek()) != std::string_view::npos &&
        Peek() != '\0')
      ++fPos;
    // Refuses 12abc as a whole instead of splitting it into a number and an identifier; 5s fails
    // too, since only a float may carry a suffix.
    if (IsIdentChar(Peek())) Fail("Invalid number");
    if (isFloat) {
      // strtod needs a terminating zero, which a view into the text lacks. The copy ends before
      // the type suffix.
      const std::string digits(fText.substr(start, end - start));
      fTok.kind = tFloat;
      fTok.real = std::strtod(digits.c_str(), nullptr);
      // A value too large for a double, such as 1e999, comes back as infinity.
      if (!std::isfinite(fTok.real)) Fail("Number out of range");
      return;
    }
    // The negative side reaches one further: -9223372036854775808 is accepted, 9223372036854775808
    // is not.
    const uint64_t limit = negative ? uint64_t(std::numeric_limits<int64_t>::max()) + 1
                                    : uint64_t(std::numeric_limits<int64_t>::max());
    if (overflow || magnitude > limit) Fail("Number out of range");
    fTok.kind = tInteger;
    // Negating while still unsigned gives the right bits for the lowest integer too, whose
    // positive counterpart does not fit in int64_t.
    fTok.integer = negative ? int64_t(0 - magnitude) : int64_t(magnitude);
  }

  // "$" and up to 16 hexadecimal digits: the bits of a 64-bit integer.
  void ReadHexNumber() {
    ++fPos;
    uint64_t value = 0;
    int digits = 0;
    while (HexValue(Peek()) >= 0) {
      if (++digits > 16) Fail("Number out of range");
      value = value << 4 | uint64_t(HexValue(Peek()));
      ++fPos;
    }
    if (digits == 0 || IsIdentChar(Peek())) Fail("Invalid number");
    fTok.kind = tInteger;
    // All 16 digits set the sign bit when the first is 8 or more: $FFFFFFFFFFFFFFFF is -1. Shorter
    // values are not sign-extended, so $FF00000F is 4278190095.
    fTok.integer = int64_t(value);
  }

  // Runs of 'quoted' text and #code characters with nothing between them make one string.
  void ReadString() {
    fTok.kind = tString;
    while (Peek() == '\'' || Peek() == '#') {
      if (Peek() == '\'') {
        ++fPos;
        AnsiString run;
        for (;;) {
          // A quoted run must close on its own line; longer text is continued with "+" in
          // ParseValue.
          if (AtEnd() || Peek() == '\r' || Peek() == '\n') Fail("Unterminated string");
          if (Peek() == '\'') {
            if (Peek(1) != '\'') break;
            ++fPos;  // '' is one quote
          }
          run += Peek();
          ++fPos;
        }
        ++fPos;
        // The run is 8-bit text and is converted as a whole, while #code characters below are
        // appended as they are.
        fTok.text += AnsiToWide(run);
      } else {
        ++fPos;
        uint32_t code = 0;
        int digits = 0;
        if (Peek() == '$') {
          ++fPos;
          // Stopping at the first value above 0xFFFF keeps code from overflowing however many
          // digits follow; the check after the loop then refuses it.
          while (HexValue(Peek()) >= 0 && code <= 0xFFFF) {
            code = code << 4 | uint32_t(HexValue(Peek()));
            ++digits;
            ++fPos;
          }
        } else {
          while (IsDigit(Peek()) && code <= 0xFFFF) {
            code = code * 10 + uint32_t(Peek() - '0');
            ++digits;
            ++fPos;
          }
        }
        if (digits == 0 || code > 0xFFFF) Fail("Invalid string constant");
        // One code unit, so a character beyond 0xFFFF takes two codes, as in #$D83D#$DE00.
        fTok.text += char16_t(code);
      }
    }
  }

  bool IsSymbol(char c) const { return fTok.kind == tSymbol && fTok.symbol == c; }
  bool IsKeyword(const char* word) const {
    return fTok.kind == tIdent && AnsiSameText(fTok.ident, word);
  }
  // Only checks and leaves the symbol current; the caller moves on. ExpectIdent, by contrast,
  // consumes its token.
  void ExpectSymbol(char c) {
    if (!IsSymbol(c)) Fail(std::string("'") + c + "' expected");
  }
  AnsiString ExpectIdent() {
    if (fTok.kind != tIdent)
      Fail(fTok.kind == tEof ? "Unexpected end of text" : "Identifier expected");
    AnsiString ident = fTok.ident;
    Next();
    return ident;
  }
  // Bounds the recursion and so the stack. Objects and values share one count, with the root at 0:
  // depth 64 passes, 65 fails.
  void CheckDepth(int depth) const {
    if (depth > kMaxFormNesting) Fail("Too deeply nested");
  }

  TFormObject ParseObject(int depth) {
    TFormObject object = ParseObjectHeader(depth);
    for (;;) {
      // Keywords are ordinary identifiers tested first, so no property can be named "end",
      // "object", "inherited" or "inline".
      if (IsKeyword("end")) {
        Next();
        return object;
      }
      if (IsKeyword("object") || IsKeyword("inherited") || IsKeyword("inline")) {
        object.children.push_back(ParseObject(depth + 1));
      } else if (!object.children.empty()) {
        // The properties of an object come before the objects inside it.
        Fail(fTok.kind == tEof ? "Unexpected end of text" : "'end' expected");
      } else {
        // Also reached at the end of the text, where ExpectIdent raises, so a truncated object
        // cannot loop forever.
        object.properties.push_back(ParseProperty(depth));
      }
    }
  }

  TFormObject ParseObjectHeader(int depth) {
    CheckDepth(depth);
    TFormObject object;
    object.line = fTok.line;
    if (IsKeyword("object")) {
      object.kind = TFormObject::okObject;
    } else if (IsKeyword("inherited")) {
      object.kind = TFormObject::okInherited;
    } else if (IsKeyword("inline")) {
      object.kind = TFormObject::okInline;
    } else {
      Fail("'object' expected");
    }
    Next();
    // Name or class: only the token after it tells. "object TForm1" has a class and an empty name.
    AnsiString first = ExpectIdent();
    if (IsSymbol(':')) {
      Next();
      object.name = first;
      object.className = ExpectIdent();
    } else {
      object.className = first;
    }
    if (IsSymbol('[')) {
      Next();
      if (fTok.kind != tInteger || fTok.integer < 0 ||
          fTok.integer > std::numeric_limits<int>::max())
        Fail("Number expected");
      object.index = int(fTok.integer);
      Next();
      ExpectSymbol(']');
      Next();
    }
    return object;
  }

  TFormProperty ParseProperty(int depth) {
    TFormProperty property;
    property.line = fTok.line;
    property.name = ExpectIdent();
    while (IsSymbol('.')) {
      Next();
      property.name += "." + ExpectIdent();
    }
    ExpectSymbol('=');
    Next();
    property.value = ParseValue(depth + 1);
    return property;
  }

  TFormValue ParseValue(int depth) {
    CheckDepth(depth);
    TFormValue value;
    value.line = fTok.line;
    // Simple values return from here; symbols go on to the second switch, which handles the
    // bracketed kinds.
    switch (fTok.kind) {
      case tEof:
        Fail("Unexpected end of text");
      case tInteger:
        value.kind = TFormValue::vaInteger;
        value.integer = fTok.integer;
        Next();
        return value;
      case tFloat:
        value.kind = TFormValue::vaFloat;
        value.real = fTok.real;
        Next();
        return value;
      case tString:
        value.kind = TFormValue::vaString;
        value.text = fTok.text;
        Next();
        // Only "+" joins strings, so ('a' 'b') stays a list of two values while ('a' + 'b') holds
        // one.
        while (IsSymbol('+')) {
          Next();
          if (fTok.kind != tString) Fail("String expected");
          value.text += fTok.text;
          Next();
        }
        return value;
      case tIdent:
        value.kind = TFormValue::vaIdent;
        value.ident = ExpectIdent();
        while (IsSymbol('.')) {  // a component of another form: Form2.Button1
          Next();
          value.ident += "." + ExpectIdent();
        }
        return value;
      case tSymbol:
        break;
    }
    switch (fTok.symbol) {
      case '[':
        value.kind = TFormValue::vaSet;
        Next();
        // Lets [] through as an empty set. After a comma an identifier must follow, so [fsBold,]
        // is an error.
        if (!IsSymbol(']')) {
          for (;;) {
            value.set.push_back(ExpectIdent());
            if (IsSymbol(']')) break;
            ExpectSymbol(',');
            Next();
          }
        }
        Next();
        return value;
      case '(':
        value.kind = TFormValue::vaList;
        Next();
        while (!IsSymbol(')')) value.list.push_back(ParseValue(depth + 1));
        Next();
        return value;
      case '{':
        value.kind = TFormValue::vaBinary;
        // Must come before any call to Next, which would try to read the digits as tokens. The
        // Next after it fetches what follows the "}".
        value.binary = ReadBinary();
        Next();
        return value;
      case '<':
        value.kind = TFormValue::vaCollection;
        Next();
        while (!IsSymbol('>')) {
          if (!IsKeyword("item"))
            Fail(fTok.kind == tEof ? "Unexpected end of text" : "'item' expected");
          Next();
          if (IsSymbol('[')) {  // an item may carry its position
            Next();
            if (fTok.kind != tInteger) Fail("Number expected");
            // The position is checked to be an integer and then dropped; items keep the order of
            // the text.
            Next();
            ExpectSymbol(']');
            Next();
          }
          std::vector<TFormProperty> item;
          while (!IsKeyword("end")) item.push_back(ParseProperty(depth + 1));
          Next();
          value.collection.push_back(std::move(item));
        }
        Next();
        return value;
      default:
        Fail("Invalid property value");
    }
  }

  // The raw text after "{" up to "}": pairs of hexadecimal digits, blanks allowed between
  // them. Leaves the position after the "}".
  std::string ReadBinary() {
    std::string bytes;
    // The first digit of a pair waiting for its second, or -1: 0A1B gives the two bytes 0x0A and
    // 0x1B, and a digit left over at the "}" is an error.
    int high = -1;
    for (;;) {
      // Skipping blanks here also counts line breaks, which keeps the line numbers right for what
      // comes after the data.
      SkipBlanks();
      if (AtEnd()) Fail("Unexpected end of text");
      const char c = fText[fPos++];
      if (c == '}') break;
      const int v = HexValue(c);
      if (v < 0) Fail("Invalid binary value");
      if (high < 0) {
        high = v;
      } else {
        bytes += char(high << 4 | v);
        high = -1;
      }
    }
    if (high >= 0) Fail("Invalid binary value");
    return bytes;
  }

  std::string_view fText;
  std::string_view fSource;
  // The first character not yet scanned, just past fTok; fLine is the line it stands on.
  size_t fPos = 0;
  int fLine = 1;
  Token fTok;
};

}  // namespace

TFormObject ParseFormText(std::string_view text, std::string_view source) {
  return Parser(text, source).Parse();
}

TFormObject ParseFormHeader(std::string_view text, std::string_view source) {
  return Parser(text, source).ParseHeader();
}

}  // namespace forms
