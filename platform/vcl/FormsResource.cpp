/*
 * Keeps two process-wide tables, form texts and control factories, and turns a parsed form tree
 * into live controls. The reader walks the tree depth first: for each object it finds or makes the
 * control, applies the object's properties, then goes down into its children. Each control enters
 * FRead with FLoading set, and no flag is cleared until the whole tree has been read. The value
 * helpers check one property each and report a bad one through InvalidValue, which takes the
 * object's name from FCurrent.
 */
#include "platform/vcl/FormsResource.h"

#include <limits>
#include <utility>
#include <vector>

#include "platform/trace/Trace.h"
#include "platform/vcl/Forms.h"
#include "platform/vcl/StdCtrls.h"

namespace forms {
namespace {

// Built on the first call, so sources that register during static initialisation may run in any
// order.
std::vector<TFormResource>& Resources() {
  static std::vector<TFormResource> resources;
  return resources;
}

// TButton is part of the initial value, so it is present before the first registration or lookup.
std::vector<std::pair<AnsiString, TControlFactory>>& ControlClasses() {
  static std::vector<std::pair<AnsiString, TControlFactory>> classes = {
      {"TButton", [](TComponent* owner) -> TControl* { return new TButton(owner); }},
  };
  return classes;
}

AnsiString Where(const AnsiString& source, int line) {
  return " (" + source + ", line " + std::to_string(line) + ")";
}

}  // namespace

// Keeps the pointers and copies no text. Nothing is parsed here, so a bad header shows up only in
// FindFormResource.
void RegisterFormResource(const char* source, const unsigned char* data, size_t size) {
  Resources().push_back({source, data, size});
}

// Parses headers in order of registration until one matches: of two forms of one class the first
// wins, and a bad header ahead of the match raises. The pointer leads into the vector, so a later
// registration may invalidate it.
const TFormResource* FindFormResource(const AnsiString& className) {
  for (const TFormResource& r : Resources()) {
    const std::string_view text(reinterpret_cast<const char*>(r.data), r.size);
    if (AnsiSameText(ParseFormHeader(text, r.source).className, className)) return &r;
  }
  return nullptr;
}

// A name registered again, in whatever letter case, gets its factory replaced in place, so a
// program can substitute its own TButton.
void RegisterControlClass(const AnsiString& className, TControlFactory factory) {
  for (auto& entry : ControlClasses()) {
    if (AnsiSameText(entry.first, className)) {
      entry.second = std::move(factory);
      return;
    }
  }
  ControlClasses().emplace_back(className, std::move(factory));
}

TControlFactory FindControlClass(const AnsiString& className) {
  for (const auto& entry : ControlClasses())
    if (AnsiSameText(entry.first, className)) return entry.second;
  return {};
}

// --- TFormReader -----------------------------------------------------------------

TFormReader::TFormReader(TCustomForm* root, std::string_view source)
    : FRoot(root), FSource(source) {}

void TFormReader::ReadRoot(const TFormObject& object) {
  // Checked before the form is touched, so a wrong class leaves it as it was.
  if (!AnsiSameText(object.className, FRoot->ClassName()))
    throw EReadError("The form file describes a " + object.className + ", not a " +
                     FRoot->ClassName() + Where(FSource, object.line));
  FRoot->FLoading = true;
  FRead.push_back(FRoot);
  if (!object.name.empty()) FRoot->SetName(object.name);
  ReadProperties(FRoot, object);
  ReadChildren(FRoot, object);
  // Two passes: by the first Loaded call no control read here is still marked as loading, so one
  // control's Loaded may look at another.
  for (TControl* c : FRead) c->FLoading = false;
  for (TControl* c : FRead) c->Loaded();
  FRoot->UpdateTabChain();
}

// ReadProperty returning false means the name is unknown, and reading goes on; a bad value throws
// and ends the load.
void TFormReader::ReadProperties(TControl* control, const TFormObject& object) {
  // Objects without a name are reported by their class.
  FCurrent = object.name.empty() ? object.className : object.name;
  for (const TFormProperty& p : object.properties) {
    if (!control->ReadProperty(p, *this))
      TRACE_CALL("vcl", "%s:%d: %s has no property %s; skipped", FSource.c_str(), p.line,
                 object.className.c_str(), p.name.c_str());
  }
}

void TFormReader::ReadChildren(TControl* parent, const TFormObject& object) {
  for (const TFormObject& child : object.children) {
    TControl* control = CreateChild(parent, child);
    ReadProperties(control, child);
    ReadChildren(control, child);
  }
}

TControl* TFormReader::CreateChild(TControl* parent, const TFormObject& object) {
  const AnsiString where = Where(FSource, object.line);
  // An inherited object changes a component the form already has: nothing is created, and its
  // parent stays. An inline object is created like a plain one.
  if (object.kind == TFormObject::okInherited) {
    auto* existing = dynamic_cast<TControl*>(FRoot->FindComponent(object.name));
    if (existing == nullptr)
      throw EReadError("Ancestor for '" + object.name + "' not found" + where);
    existing->FLoading = true;
    FRead.push_back(existing);
    return existing;
  }
  auto* container = dynamic_cast<TWinControl*>(parent);
  if (container == nullptr)
    throw EReadError("Control " + parent->Name() + " cannot hold " + object.name + where);
  // The class and the name are checked before the factory runs, so these failures leave no new
  // control behind.
  const TControlFactory factory = FindControlClass(object.className);
  if (!factory) throw EClassNotFound("Class " + object.className + " not found" + where);
  if (!object.name.empty() && FRoot->FindComponent(object.name))
    throw EReadError("A component named " + object.name + " already exists" + where);

  TControl* control = factory(FRoot);  // the form owns what it is made of
  control->FLoading = true;
  FRead.push_back(control);
  // Name, parent and form field are all set before the caller reads the control's properties.
  control->SetName(object.name);
  control->SetParent(container);
  if (!object.name.empty() && !FRoot->AssignField(object.name, control))
    throw EReadError("The form's field " + object.name + " is not a " + object.className + where);
  return control;
}

void TFormReader::InvalidValue(const TFormProperty& property, const AnsiString& why) const {
  throw EReadError("Error reading " + FCurrent + "." + property.name + ": " +
                   (why.empty() ? AnsiString("Invalid property value") : why) +
                   Where(FSource, property.line));
}

// The range is checked on the 64-bit value before narrowing: 2147483648 is refused, not wrapped to
// a negative number.
int32_t TFormReader::Integer(const TFormProperty& p) const {
  if (p.value.kind != TFormValue::vaInteger ||
      p.value.integer < std::numeric_limits<int32_t>::min() ||
      p.value.integer > std::numeric_limits<int32_t>::max())
    InvalidValue(p);
  return int32_t(p.value.integer);
}

bool TFormReader::Boolean(const TFormProperty& p) const {
  if (p.value.kind == TFormValue::vaIdent) {
    if (AnsiSameText(p.value.ident, "True")) return true;
    if (AnsiSameText(p.value.ident, "False")) return false;
  }
  InvalidValue(p);
}

AnsiString TFormReader::String(const TFormProperty& p) const {
  if (p.value.kind != TFormValue::vaString) InvalidValue(p);
  return WideToAnsi(p.value.text);
}

AnsiString TFormReader::Ident(const TFormProperty& p) const {
  if (p.value.kind != TFormValue::vaIdent) InvalidValue(p);
  return p.value.ident;
}

TColor TFormReader::Color(const TFormProperty& p) const {
  if (p.value.kind == TFormValue::vaIdent) {
    if (auto color = IdentToColor(p.value.ident)) return *color;
    InvalidValue(p, "Unknown colour " + p.value.ident);
  }
  // Colours are 32-bit values however they are written: $FF00000F is clBtnFace.
  if (p.value.kind != TFormValue::vaInteger ||
      p.value.integer < std::numeric_limits<int32_t>::min() ||
      p.value.integer > std::numeric_limits<uint32_t>::max())
    InvalidValue(p);
  // The signed and unsigned spellings meet here: -16777201 and 4278190095 both become the bits
  // $FF00000F.
  return TColor(uint32_t(p.value.integer));
}

TFontCharset TFormReader::Charset(const TFormProperty& p) const {
  if (p.value.kind == TFormValue::vaIdent) {
    if (auto charset = IdentToCharset(p.value.ident)) return *charset;
    InvalidValue(p, "Unknown character set " + p.value.ident);
  }
  if (p.value.kind != TFormValue::vaInteger || p.value.integer < 0 || p.value.integer > 255)
    InvalidValue(p);
  return TFontCharset(p.value.integer);
}

// An empty set gives 0, and a style named twice counts once because the bits are ORed.
TFontStyles TFormReader::FontStyles(const TFormProperty& p) const {
  if (p.value.kind != TFormValue::vaSet) InvalidValue(p);
  TFontStyles styles = 0;
  for (const AnsiString& ident : p.value.set) {
    auto style = IdentToFontStyle(ident);
    if (!style) InvalidValue(p, "Unknown font style " + ident);
    styles |= *style;
  }
  return styles;
}

TNotifyEvent TFormReader::Method(const TFormProperty& p) const {
  const AnsiString name = Ident(p);
  // Tested before the lookup, so nil clears the event even if a method had that name.
  if (AnsiSameText(name, "nil")) return {};
  if (const TNotifyEvent* handler = FRoot->FindHandler(name)) return *handler;
  InvalidValue(p, "Method '" + name + "' not found");
}

}  // namespace forms
