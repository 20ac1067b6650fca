// Shared helpers of the window-system stand-in: the model lock, text of fields,
// case folding of code page 1251 names, the trace's view of text arguments.
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "platform/vcl/Text.h"
#include "platform/win32/Detail.h"

namespace win32::detail {

// The static is set up once, even when several threads make the first call together. The mutex is
// not recursive, so code that holds it must not call anything that locks it again on the same
// thread.
std::mutex& ModelLock() {
  static std::mutex* lock = new std::mutex;  // lives to the very end: threads end after main
  return *lock;
}

// On Linux the initial thread's id equals the process id, so the test needs nothing recorded at
// startup.
bool OnMainThread() { return pid_t(syscall(SYS_gettid)) == getpid(); }

// Each byte maps to exactly one byte, so the length stays the same. The locale plays no part, and
// folding a folded name again changes nothing.
std::string Fold1251(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    // Where plain char is signed, bytes from 0x80 up would be negative and never pass the 0xE0
    // test.
    unsigned char b = static_cast<unsigned char>(c);
    if (b >= 'a' && b <= 'z') {
      b = static_cast<unsigned char>(b - 32);
    } else if (b >= 0xE0) {
      // This run keeps the same distance as ASCII: 0xE0 becomes 0xC0 and 0xFF becomes 0xDF.
      b = static_cast<unsigned char>(b - 32);  // а..я -> А..Я
    } else {
      // These letters lie outside the two runs and share no fixed distance (0xB8 to 0xA8 is 16,
      // 0xB3 to 0xB2 is 1), so each pair is spelled out. Capitals, digits and signs fall through
      // unchanged.
      switch (b) {
        case 0xB8:
          b = 0xA8;
          break;  // ё
        case 0x90:
          b = 0x80;
          break;  // ђ
        case 0x83:
          b = 0x81;
          break;  // ѓ
        case 0x9A:
          b = 0x8A;
          break;  // љ
        case 0x9C:
          b = 0x8C;
          break;  // њ
        case 0x9D:
          b = 0x8D;
          break;  // ќ
        case 0x9E:
          b = 0x8E;
          break;  // ћ
        case 0x9F:
          b = 0x8F;
          break;  // џ
        case 0xA2:
          b = 0xA1;
          break;  // ў
        case 0xBC:
          b = 0xA3;
          break;  // ј
        case 0xB4:
          b = 0xA5;
          break;  // ґ
        case 0xBA:
          b = 0xAA;
          break;  // є
        case 0xBF:
          b = 0xAF;
          break;  // ї
        case 0xB3:
          b = 0xB2;
          break;  // і
        case 0xBE:
          b = 0xBD;
          break;  // ѕ
        default:
          break;
      }
    }
    c = static_cast<char>(b);
  }
  return out;
}

std::string FieldText(const char* field, size_t fieldSize, size_t maxChars) {
  // A field filled to its last byte has no zero; strnlen then stops at fieldSize.
  const size_t n = strnlen(field, fieldSize);
  return std::string(field, n < maxChars ? n : maxChars);
}

size_t CopyOut(std::string_view text, char* buffer, size_t size) {
  // A size of 0 must leave here, or size - 1 below would wrap to a huge count.
  if (!buffer || size == 0) return 0;
  // One byte is kept for the zero: "abcdef" into size 4 copies "abc", puts the zero at index 3 and
  // returns 3.
  const size_t n = text.size() < size - 1 ? text.size() : size - 1;
  std::memcpy(buffer, text.data(), n);
  buffer[n] = '\0';
  return n;
}

std::string TraceText(const char* text) {
  if (!text) return "NULL";
  // Such a pointer is a small number, not an address, so this test must come before the text is
  // read; 101 gives "#101".
  if (IS_INTRESOURCE(text)) return "#" + std::to_string(reinterpret_cast<uintptr_t>(text));
  return TraceUtf8(AnsiToUtf8(text));
}

std::u16string WideFieldText(const char16_t* field, size_t fieldSize, size_t maxChars) {
  // Both limits are tested before field[n] is read, so a field without a zero is not overrun.
  size_t n = 0;
  while (n < fieldSize && n < maxChars && field[n] != 0) ++n;
  return std::u16string(field, n);
}

std::string TraceUtf8(std::string_view utf8) {
  std::string out = "\"";
  // As unsigned values, the bytes of multi-byte characters are above 0x20 and pass through whole.
  for (unsigned char c : utf8) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += char(c);
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c < 0x20) {
      // The longest result is four characters and a zero, as in \x1b.
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02x", c);
      out += hex;
    } else {
      out += char(c);
    }
  }
  return out + "\"";
}

std::string MessageName(UINT message) {
  switch (message) {
    case WM_NULL:
      return "WM_NULL";
    case WM_CREATE:
      return "WM_CREATE";
    case WM_DESTROY:
      return "WM_DESTROY";
    case WM_CLOSE:
      return "WM_CLOSE";
    case WM_QUIT:
      return "WM_QUIT";
    case WM_NCCREATE:
      return "WM_NCCREATE";
    case WM_NCDESTROY:
      return "WM_NCDESTROY";
    case WM_COMMAND:
      return "WM_COMMAND";
    case WM_TIMER:
      return "WM_TIMER";
    case WM_MOUSEMOVE:
      return "WM_MOUSEMOVE";
    case WM_LBUTTONDOWN:
      return "WM_LBUTTONDOWN";
    case WM_LBUTTONUP:
      return "WM_LBUTTONUP";
    case WM_LBUTTONDBLCLK:
      return "WM_LBUTTONDBLCLK";
    case WM_RBUTTONDOWN:
      return "WM_RBUTTONDOWN";
    case WM_RBUTTONUP:
      return "WM_RBUTTONUP";
    case WM_RBUTTONDBLCLK:
      return "WM_RBUTTONDBLCLK";
    case WM_MBUTTONDOWN:
      return "WM_MBUTTONDOWN";
    case WM_MBUTTONUP:
      return "WM_MBUTTONUP";
    case WM_MBUTTONDBLCLK:
      return "WM_MBUTTONDBLCLK";
    case WM_HOTKEY:
      return "WM_HOTKEY";
    default:
      return std::to_string(message);
  }
}

}  // namespace win32::detail
