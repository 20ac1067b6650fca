// Forms built from the program's form resources.
//
// A program carries the text of each of its forms (Unit1.dfm) as a resource, built in
// with vcl_add_form_resources() in CMake. When a form of class TForm1 is created, it
// finds the resource whose root object is of class TForm1, parses it (FormsText.h) and
// reads it into itself: the form's own properties, then each object inside it, created
// from its class name, placed on the object around it, named, handed to the form field
// of the same name, and given its properties. Events name methods the form publishes.
//
// The reader is strict about what it knows: a value of the wrong kind, an unknown class
// or a method the form does not publish raise EReadError / EClassNotFound, naming the
// file and line. A property no class of ours has is skipped (and traced on "vcl").
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>

#include "platform/vcl/Classes.h"
#include "platform/vcl/FormsText.h"
#include "platform/vcl/Graphics.h"

class TControl;
class TCustomForm;

class EReadError : public Exception {
 public:
  using Exception::Exception;
};

class EClassNotFound : public Exception {
 public:
  using Exception::Exception;
};

class EResNotFound : public Exception {
 public:
  using Exception::Exception;
};

namespace forms {

// One form resource built into the program. data need not end with a zero byte.
struct TFormResource {
  const char* source;  // the file it was made from, for messages: "Unit1.dfm"
  const unsigned char* data;
  size_t size;
};

// Called by the generated resource files at start-up; the data must live to the end.
void RegisterFormResource(const char* source, const unsigned char* data, size_t size);
// The resource whose root object is of class className, letter case ignored; nullptr when
// there is none. Raises EParserError when a resource's first line is not an object.
const TFormResource* FindFormResource(const AnsiString& className);

// The classes a form file may name for the objects on a form. The forms library
// registers its own (TButton); a program may add its own controls.
using TControlFactory = std::function<TControl*(TComponent* owner)>;
void RegisterControlClass(const AnsiString& className, TControlFactory factory);
TControlFactory FindControlClass(const AnsiString& className);  // empty when unknown

// Builds a form from one parsed object. Used by TCustomForm::ReadFormResource; the
// helpers are for the controls' ReadProperty.
class TFormReader {
 public:
  TFormReader(TCustomForm* root, std::string_view source);

  // Reads root's properties and creates the objects inside it, then calls Loaded on the
  // root and on every control made, in that order.
  void ReadRoot(const TFormObject& object);

  // Values of a property, checked; each raises EReadError for a value of another kind.
  int32_t Integer(const TFormProperty& property) const;
  bool Boolean(const TFormProperty& property) const;
  AnsiString String(const TFormProperty& property) const;  // UTF-16 text as code page 1251
  AnsiString Ident(const TFormProperty& property) const;
  TColor Color(const TFormProperty& property) const;
  TFontCharset Charset(const TFormProperty& property) const;
  TFontStyles FontStyles(const TFormProperty& property) const;
  // The handler an event property names: a method the root form publishes; nil: none.
  TNotifyEvent Method(const TFormProperty& property) const;

  [[noreturn]] void InvalidValue(const TFormProperty& property, const AnsiString& why = "") const;

 private:
  void ReadProperties(TControl* control, const TFormObject& object);
  void ReadChildren(TControl* parent, const TFormObject& object);
  TControl* CreateChild(TControl* parent, const TFormObject& object);

  TCustomForm* FRoot;
  AnsiString FSource;
  AnsiString FCurrent;           // the object being read, for messages
  std::vector<TControl*> FRead;  // in the order they were read
};

}  // namespace forms
