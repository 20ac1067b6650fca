// The form-file text format: how a form and the controls on it are written down.
//
//   object Form1: TForm1            an object: optional name, class
//     Left = 192                    integer (decimal, or hexadecimal after "$")
//     Caption = 'Form1'             string: 'quoted' runs ('' is a quote) and #code
//                                   characters, joined with "+" across lines
//     Color = clBtnFace             identifier (also True, False, nil)
//     Font.Style = [fsBold]         set of identifiers; the name may be a path
//     Lines.Strings = ('a' 'b')     list of values
//     Data = {0A1B}                 binary, hexadecimal digits
//     Items = <item ... end>        collection of items, each a run of properties
//     object Button1: TButton       nested objects, after the properties
//       OnClick = Button1Click      an event names a method of the form
//     end
//   end
//
// The text is 8-bit, code page 1251; "#n" characters are UTF-16 code units. Strings are
// kept as UTF-16. Parsing checks everything and raises EParserError, naming the line,
// for text that does not follow the format; it never reads past its input.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "platform/vcl/SysUtils.h"
#include "platform/vcl/Text.h"

class EParserError : public Exception {
 public:
  using Exception::Exception;
};

namespace forms {

struct TFormProperty;

struct TFormValue {
  enum Kind { vaInteger, vaFloat, vaString, vaIdent, vaSet, vaList, vaBinary, vaCollection };
  Kind kind = vaInteger;
  int line = 0;
  int64_t integer = 0;                                 // vaInteger
  double real = 0;                                     // vaFloat
  WideString text;                                     // vaString
  AnsiString ident;                                    // vaIdent
  std::vector<AnsiString> set;                         // vaSet
  std::vector<TFormValue> list;                        // vaList
  std::string binary;                                  // vaBinary: the bytes
  std::vector<std::vector<TFormProperty>> collection;  // vaCollection: one run per item
};

struct TFormProperty {
  AnsiString name;  // "Left", "Font.Height"
  TFormValue value;
  int line = 0;
};

struct TFormObject {
  enum Kind { okObject, okInherited, okInline };
  Kind kind = okObject;
  AnsiString name;       // may be empty
  AnsiString className;  // "TForm1"
  int index = -1;        // the "[n]" after the class, -1 without one
  int line = 0;
  std::vector<TFormProperty> properties;
  std::vector<TFormObject> children;
};

// Parses one object (with everything inside it) that makes up the whole text.
// source names the text in error messages ("Unit1.dfm").
TFormObject ParseFormText(std::string_view text, std::string_view source);
// Parses only the first line of the object: its kind, name and class (no properties).
TFormObject ParseFormHeader(std::string_view text, std::string_view source);

// How deep objects, lists and collections may nest.
inline constexpr int kMaxFormNesting = 64;

}  // namespace forms
