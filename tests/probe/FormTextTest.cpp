// The form-file text format: what it reads, and that text which does not follow it is
// refused with an error naming the line, never read past its end.
#include <gtest/gtest.h>

#include <string>

#include "platform/vcl/FormsText.h"

namespace {

using forms::ParseFormText;
using forms::TFormObject;
using forms::TFormProperty;
using forms::TFormValue;

// Throws when the property is missing, which gtest reports as a failure of the test. The reference
// points into `o`, so `o` has to outlive it; do not pass a temporary and keep the result.
const TFormProperty& Prop(const TFormObject& o, const std::string& name) {
  for (const TFormProperty& p : o.properties)
    if (p.name == name) return p;
  throw std::runtime_error("no property " + name);
}

TEST(FormText, ReadsObjectsPropertiesAndNesting) {
  const TFormObject root = ParseFormText(
      "object Form1: TForm1\n"
      "  Left = 192\n"
      "  Caption = 'Form1'\n"
      "  object Panel1: TPanel\n"
      "    Top = 8\n"
      "    object Button1: TButton\n"
      "      OnClick = Button1Click\n"
      "    end\n"
      "  end\n"
      "  object Button2: TButton\n"
      "  end\n"
      "end\n",
      "test.dfm");
  EXPECT_EQ(root.kind, TFormObject::okObject);
  EXPECT_EQ(root.name, "Form1");
  EXPECT_EQ(root.className, "TForm1");
  // Sizes are checked with ASSERT where the lines below index into the list, so a wrong count ends
  // the test instead of reading outside it.
  ASSERT_EQ(root.properties.size(), 2u);
  EXPECT_EQ(root.properties[0].name, "Left");
  EXPECT_EQ(root.properties[0].value.integer, 192);
  EXPECT_EQ(root.properties[1].line, 3);
  ASSERT_EQ(root.children.size(), 2u);
  EXPECT_EQ(root.children[0].className, "TPanel");
  ASSERT_EQ(root.children[0].children.size(), 1u);
  const TFormObject& button1 = root.children[0].children[0];
  EXPECT_EQ(button1.name, "Button1");
  EXPECT_EQ(button1.line, 6);
  // An event handler is a bare word and is kept as an identifier; nothing here ties it to a
  // method.
  EXPECT_EQ(Prop(button1, "OnClick").value.kind, TFormValue::vaIdent);
  EXPECT_EQ(Prop(button1, "OnClick").value.ident, "Button1Click");
  EXPECT_EQ(root.children[1].name, "Button2");
  EXPECT_TRUE(root.children[1].properties.empty());
}

// One property for each form a value can take, several of them spread over lines. The text ends
// right after "end", without a line break, which has to be accepted too.
TEST(FormText, ReadsEveryKindOfValue) {
  const TFormObject o = ParseFormText(
      "object TForm1\n"
      "  Font.Height = -11\n"
      "  Color = $FF00000F\n"
      "  Big = -9223372036854775808\n"
      "  Ratio = 1.5\n"
      "  Exp = 2.5E3\n"
      "  Stamp = 37000.5d\n"
      "  Text = 'it''s'#13#10'x' +\n"
      "    'y'\n"
      "  Wide = #1060#1086'rm'#$44B\n"
      "  Empty = ''\n"
      "  Flag = True\n"
      "  Link = Form2.Button1\n"
      "  Style = [fsBold, fsItalic]\n"
      "  NoStyle = []\n"
      "  Lines.Strings = (\n"
      "    'a'\n"
      "    'b' 12)\n"
      "  Data = {\n"
      "    0A1b FF\n"
      "    00}\n"
      "  Items = <\n"
      "    item\n"
      "      Width = 10\n"
      "    end\n"
      "    item\n"
      "    end>\n"
      "end",
      "test.dfm");
  // With a single word after "object" and no colon, that word is the class and the name stays
  // empty.
  EXPECT_TRUE(o.name.empty());
  EXPECT_EQ(o.className, "TForm1");
  EXPECT_EQ(Prop(o, "Font.Height").value.integer, -11);
  // Hexadecimal values are not wrapped to 32 bits: this is 4278190095, not a negative number.
  EXPECT_EQ(Prop(o, "Color").value.integer, 0xFF00000Fll);
  // The digits alone are one more than the largest 64-bit integer, so the minus sign has to count
  // in the range check. The same digits without it are refused in the malformed cases below.
  EXPECT_EQ(Prop(o, "Big").value.integer, INT64_MIN);
  EXPECT_EQ(Prop(o, "Ratio").value.kind, TFormValue::vaFloat);
  EXPECT_DOUBLE_EQ(Prop(o, "Ratio").value.real, 1.5);
  EXPECT_DOUBLE_EQ(Prop(o, "Exp").value.real, 2500);
  // The "d" at the end of 37000.5d is a suffix of the number, not the start of the next property.
  EXPECT_DOUBLE_EQ(Prop(o, "Stamp").value.real, 37000.5);
  EXPECT_EQ(Prop(o, "Text").value.kind, TFormValue::vaString);
  // Two quotes inside a string stand for one, #13#10 adds CR and LF, and "+" carries the string on
  // to the next line.
  EXPECT_EQ(Prop(o, "Text").value.text, u"it's\r\nxy");
  // Codes after # are UTF-16 units, in decimal or, after $, in hexadecimal: 1060 is Ф, 1086 is о
  // and $44B (1099) is ы. They join the quoted part with no "+" between.
  EXPECT_EQ(Prop(o, "Wide").value.text, u"Фоrmы");
  EXPECT_EQ(Prop(o, "Empty").value.kind, TFormValue::vaString);
  EXPECT_TRUE(Prop(o, "Empty").value.text.empty());
  EXPECT_EQ(Prop(o, "Flag").value.ident, "True");
  EXPECT_EQ(Prop(o, "Link").value.ident, "Form2.Button1");
  EXPECT_EQ(Prop(o, "Style").value.set, (std::vector<AnsiString>{"fsBold", "fsItalic"}));
  // The kind is checked as well as the emptiness, so that [] is told apart from a property without
  // a value.
  EXPECT_EQ(Prop(o, "NoStyle").value.kind, TFormValue::vaSet);
  EXPECT_TRUE(Prop(o, "NoStyle").value.set.empty());
  const TFormValue& lines = Prop(o, "Lines.Strings").value;
  // Without a "+", neighbouring strings are separate elements, and strings and numbers may share a
  // list: 'a', 'b' and 12 make three.
  ASSERT_EQ(lines.list.size(), 3u);
  EXPECT_EQ(lines.list[0].text, u"a");
  EXPECT_EQ(lines.list[1].text, u"b");
  EXPECT_EQ(lines.list[2].integer, 12);
  // Digits of either case are read, and blanks and line breaks between bytes are dropped. The
  // length 4 is spelled out because the last byte is zero and would otherwise be lost from the
  // expected string.
  EXPECT_EQ(Prop(o, "Data").value.binary, std::string("\x0A\x1B\xFF\x00", 4));
  const TFormValue& items = Prop(o, "Items").value;
  ASSERT_EQ(items.collection.size(), 2u);
  ASSERT_EQ(items.collection[0].size(), 1u);
  EXPECT_EQ(items.collection[0][0].name, "Width");
  // An item without properties still counts as an item, with an empty list.
  EXPECT_TRUE(items.collection[1].empty());
  // A property carries the line its name is on. The string, the list and the binary data before it
  // each run over several lines, so a break missed inside one of them would show here.
  EXPECT_EQ(Prop(o, "Items").line, 22);
}

TEST(FormText, QuotedTextIsCodePage1251) {
  // "Радио" as code page 1251 bytes inside quotes.
  const TFormObject o =
      ParseFormText("object F: TF\n Caption = '\xD0\xE0\xE4\xE8\xEE'\nend", "test.dfm");
  // Quoted bytes go through the code page, unlike the # codes, which are taken as Unicode.
  EXPECT_EQ(Prop(o, "Caption").value.text, u"Радио");
}

TEST(FormText, ReadsInheritedAndInlineObjectsWithTheirPosition) {
  const TFormObject o = ParseFormText(
      "inherited Form2: TForm2\n"
      "  inline Frame1: TFrame1 [3]\n"
      "  end\n"
      "end",
      "test.dfm");
  EXPECT_EQ(o.kind, TFormObject::okInherited);
  ASSERT_EQ(o.children.size(), 1u);
  EXPECT_EQ(o.children[0].kind, TFormObject::okInline);
  // The number in brackets is the position of the object and not a part of its class name.
  EXPECT_EQ(o.children[0].index, 3);
}

TEST(FormText, LineBreaksOfEveryKindCountAsLines) {
  for (const char* br : {"\n", "\r\n", "\r"}) {
    const std::string text =
        std::string("object F: TF") + br + "Left = 1" + br + br + "Top 2" + br + "end";
    try {
      ParseFormText(text, "test.dfm");
      ADD_FAILURE() << "parsed a property without '='";
    } catch (const EParserError& e) {
      EXPECT_EQ(e.Message(), "test.dfm: '=' expected on line 4");
    }
  }
}

TEST(FormText, HeaderAloneIsReadWithoutTheRest) {
  // The property has no value and "end" is missing, both of which the full parser refuses, so this
  // passes only if reading stops after the class name.
  const TFormObject o = forms::ParseFormHeader("object Form1: TForm1\n  Left = \n", "test.dfm");
  EXPECT_EQ(o.name, "Form1");
  EXPECT_EQ(o.className, "TForm1");
}

// `what` labels the case in failure messages, and `message` need only be a part of the error.
// `text` is a std::string so that it can hold a zero byte.
struct Malformed {
  const char* what;
  std::string text;
  std::string message;
};

// Nested(2) gives two "object" lines and two "end" lines; `depth` counts the outermost object too.
std::string Nested(int depth) {
  std::string text;
  for (int i = 0; i < depth; ++i) text += "object A: TA\n";
  for (int i = 0; i < depth; ++i) text += "end\n";
  return text;
}

TEST(FormText, RefusesMalformedTextNamingTheLine) {
  const std::vector<Malformed> cases = {
      {"empty text", "", "test.dfm: 'object' expected on line 1"},
      {"no object", "Left = 1", "test.dfm: 'object' expected on line 1"},
      {"no class", "object Form1: 12\nend", "test.dfm: Identifier expected on line 1"},
      {"missing end", "object F: TF\n  Left = 1\n", "test.dfm: Unexpected end of text on line 3"},
      {"missing equals", "object F: TF\n  Left 1\nend", "test.dfm: '=' expected on line 2"},
      {"missing value", "object F: TF\n  Left = ,\nend",
       "test.dfm: Invalid property value on line 2"},
      {"value at the end", "object F: TF\n  Left =", "test.dfm: Unexpected end of text on line 2"},
      {"two values", "object F: TF\n  Left = 1 2\nend", "test.dfm: Identifier expected on line 2"},
      {"unterminated string", "object F: TF\n  Caption = 'abc\nend",
       "test.dfm: Unterminated string on line 2"},
      {"string at the end", "object F: TF\n  Caption = 'abc",
       "test.dfm: Unterminated string on line 2"},
      {"character code too big", "object F: TF\n  Caption = #70000\nend",
       "test.dfm: Invalid string constant on line 2"},
      {"character without code", "object F: TF\n  Caption = #\nend",
       "test.dfm: Invalid string constant on line 2"},
      {"joined with nothing", "object F: TF\n  Caption = 'a' +\nend",
       "test.dfm: String expected on line 3"},
      {"number too big", "object F: TF\n  Left = 9223372036854775808\nend",
       "test.dfm: Number out of range on line 2"},
      {"hex too long", "object F: TF\n  Left = $1FFFFFFFFFFFFFFFF\nend",
       "test.dfm: Number out of range on line 2"},
      {"hex without digits", "object F: TF\n  Left = $\nend", "test.dfm: Invalid number on line 2"},
      {"letters after digits", "object F: TF\n  Left = 12abc\nend",
       "test.dfm: Invalid number on line 2"},
      {"odd binary", "object F: TF\n  Data = {0A1}\nend",
       "test.dfm: Invalid binary value on line 2"},
      {"binary not hex", "object F: TF\n  Data = {0G}\nend",
       "test.dfm: Invalid binary value on line 2"},
      {"binary unterminated", "object F: TF\n  Data = {0A",
       "test.dfm: Unexpected end of text on line 2"},
      {"set without comma", "object F: TF\n  S = [a b]\nend", "test.dfm: ',' expected on line 2"},
      {"set of numbers", "object F: TF\n  S = [1]\nend", "test.dfm: Identifier expected on line 2"},
      {"list unterminated", "object F: TF\n  L = ('a'\n",
       "test.dfm: Unexpected end of text on line 3"},
      {"collection without item", "object F: TF\n  C = <x>\nend",
       "test.dfm: 'item' expected on line 2"},
      {"property after object", "object F: TF\n  object B: TB\n  end\n  Left = 1\nend",
       "test.dfm: 'end' expected on line 4"},
      {"text after the end", "object F: TF\nend\nobject G: TG\nend",
       "test.dfm: End of text expected on line 3"},
      {"stray character", "object F: TF\n  Left = @\nend", "test.dfm: Invalid character on line 2"},
      {"zero byte", std::string("object F: TF\n  Left = 1\0\nend", 28),
       "test.dfm: Invalid character on line 2"},
      {"index not a number", "object F: TF [x]\nend", "test.dfm: Number expected on line 1"},
      {"objects nested too deep", Nested(forms::kMaxFormNesting + 2), "Too deeply nested"},
      {"lists nested too deep", "object F: TF\n  L = " + std::string(200, '(') + "\nend",
       "test.dfm: Too deeply nested on line 2"},
  };
  // Each case has its own try block and only non-fatal checks, so one wrong message does not hide
  // the cases after it.
  for (const Malformed& c : cases) {
    try {
      ParseFormText(c.text, "test.dfm");
      ADD_FAILURE() << c.what << ": parsed";
    } catch (const EParserError& e) {
      // A search and not a comparison, because the case of objects nested too deep names neither
      // file nor line.
      EXPECT_NE(e.Message().find(c.message), std::string::npos)
          << c.what << ": got \"" << e.Message() << "\", want \"" << c.message << "\"";
    }
  }
}

TEST(FormText, NestingUpToTheLimitIsRead) {
  // The limit does not count the outermost object: kMaxFormNesting + 1 objects are read here,
  // while one more is refused in the test above.
  const TFormObject o = ParseFormText(Nested(forms::kMaxFormNesting + 1), "test.dfm");
  int depth = 1;
  // Starts at 1 for the root and follows the first child down, so no level can have been dropped
  // without notice.
  for (const TFormObject* p = &o; !p->children.empty(); p = &p->children[0]) ++depth;
  EXPECT_EQ(depth, forms::kMaxFormNesting + 1);
}

// Every cut of a valid form file is either refused with an error or read: nothing reads
// past the end (the address sanitizer build checks the reads).
TEST(FormText, EveryTruncationIsRefusedOrRead) {
  // Cuts fall inside each kind of token. One between the two quotes of 'It''s' leaves a closed
  // string, yet is still refused because "end" is missing.
  const std::string full =
      "object Form1: TForm1\r\n"
      "  Caption = 'It''s'#13#10'x' + 'y'\r\n"
      "  Color = $FF00000F\r\n"
      "  Ratio = 1.5E2d\r\n"
      "  Style = [fsBold]\r\n"
      "  L = ('a' -1 (b))\r\n"
      "  D = {0A 1B}\r\n"
      "  C = <item X = 1 end>\r\n"
      "  object B: TB [1]\r\n"
      "    OnClick = BClick\r\n"
      "  end\r\n"
      "end\r\n";
  // The whole text has to be valid, or the refusals counted below would say nothing about the
  // cuts.
  ASSERT_NO_THROW(ParseFormText(full, "test.dfm"));
  size_t refused = 0;
  for (size_t n = 0; n < full.size(); ++n) {
    // A heap copy of exactly n bytes, so that a read past the cut is caught.
    std::unique_ptr<char[]> cut(new char[n]);
    std::copy(full.begin(), full.begin() + std::ptrdiff_t(n), cut.get());
    try {
      // The view has no zero byte after it, so the parser has to go by the length alone. An
      // exception of another type is not caught here and fails the test.
      ParseFormText(std::string_view(cut.get(), n), "test.dfm");
    } catch (const EParserError&) {
      ++refused;
    }
  }
  // Only cuts inside the trailing line break after "end" still make a whole form.
  EXPECT_EQ(refused, full.size() - 2);
}

}  // namespace
