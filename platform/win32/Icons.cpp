// Icons: the program's icon resources (built in from resources/*.ico), decoded once
// and shared, and the system icons, which the desktop's icon theme draws.
#include <cstdlib>
#include <cstring>
#include <map>

#include "platform/trace/Trace.h"
#include "platform/win32/Detail.h"
#include "resources/ProgramResources.h"

namespace win32::detail {
namespace {

// Table behind the icon handles given to the program. LoadIconA turns a system id or a resource
// name into an entry, decoding resource data through DecodeIcoFile and DecodeDib, and SharedLocked
// gives each name and kind a single handle. IconOf reads entries back and DestroyIcon only checks
// them. Nothing here erases an entry, so a handle stays valid once given out.
struct Icons {
  std::map<uintptr_t, IconImage> byHandle;  // --- protected by ModelLock()
  uintptr_t nextHandle = 0x00030010;        // --- protected by ModelLock()
};

Icons& State() {
  static Icons* i = new Icons;  // lives to the very end: threads end after main
  return *i;
}

// The name is the key under which LoadIconA shares the icon; null for another id makes the load
// fail.
const char* SystemIconName(uintptr_t id) {
  switch (id) {
    case 32512:
      return "IDI_APPLICATION";
    case 32513:
      return "IDI_ERROR";
    case 32514:
      return "IDI_QUESTION";
    case 32515:
      return "IDI_WARNING";
    case 32516:
      return "IDI_INFORMATION";
    case 32517:
      return "IDI_WINLOGO";
    default:
      return nullptr;
  }
}

// The handle of an icon of that name, made once. Call with ModelLock() held.
HICON SharedLocked(const IconImage& image) {
  Icons& s = State();
  // Searching again here matters because LoadIconA drops the lock while it decodes: if two threads
  // decode the same icon, the second gets the first one's handle and its own image is dropped.
  for (auto& [handle, i] : s.byHandle)
    if (i.name == image.name && i.system == image.system) return reinterpret_cast<HICON>(handle);
  const uintptr_t handle = s.nextHandle;
  s.nextHandle += 4;
  s.byHandle[handle] = image;
  return reinterpret_cast<HICON>(handle);
}

uint16_t U16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }
// Little-endian, read byte by byte so that the data needs no alignment; the casts keep the top
// byte from being shifted into a sign bit.
uint32_t U32(const uint8_t* p) {
  return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

// One BITMAPINFOHEADER image of an icon: colour bits, then the 1-bit transparency mask.
bool DecodeDib(const uint8_t* data, size_t size, IconImage* out) {
  if (size < 40 || U32(data) < 40 || U32(data) > size) return false;
  const int32_t width = int32_t(U32(data + 4));
  const int32_t height2 = int32_t(U32(data + 8));  // colour and mask, one above the other
  const int bits = U16(data + 14);
  const uint32_t compression = U32(data + 16);
  uint32_t colours = U32(data + 32);
  // A 16x16 icon has height2 32. The limit of 256 also keeps the size sums below small.
  if (width <= 0 || width > 256 || height2 <= 0 || height2 % 2 || height2 / 2 > 256) return false;
  if (compression != 0) return false;  // BI_RGB only
  if (bits != 1 && bits != 4 && bits != 8 && bits != 24 && bits != 32) return false;
  const int height = height2 / 2;
  // Zero means a full palette, so 4 bits give 16 colours.
  if (bits <= 8 && (colours == 0 || colours > (1u << bits))) colours = 1u << bits;
  if (bits > 8) colours = 0;
  const size_t paletteAt = U32(data);
  // For 16x16 at 4 bits with a 40-byte header: pixels at 40 + 64 = 104, rows of 8 bytes, mask at
  // 104 + 128 = 232 with rows of 4, end at 296.
  const size_t pixelsAt = paletteAt + size_t(colours) * 4;
  const size_t colourStride = ((size_t(width) * size_t(bits) + 31) / 32) * 4;
  const size_t maskStride = ((size_t(width) + 31) / 32) * 4;
  const size_t maskAt = pixelsAt + colourStride * size_t(height);
  if (maskAt > size) return false;
  const bool haveMask = maskAt + maskStride * size_t(height) <= size;
  // Only 32-bit pixels can do without a mask, since they carry an alpha byte.
  if (!haveMask && bits != 32) return false;

  out->width = width;
  out->height = height;
  out->pixels.assign(size_t(width) * size_t(height), 0);
  bool anyAlpha = false;
  for (int y = 0; y < height; ++y) {
    // Rows are stored bottom-up.
    const uint8_t* row = data + pixelsAt + colourStride * size_t(height - 1 - y);
    for (int x = 0; x < width; ++x) {
      uint32_t argb = 0;
      if (bits <= 8) {
        const size_t bit = size_t(x) * size_t(bits);
        // The leftmost pixel is in the high bits: at 4 bits, x = 2 is the high half of byte 1 and
        // x = 3 the low half.
        const unsigned index = (row[bit / 8] >> (8 - bits - bit % 8)) & ((1u << bits) - 1);
        // A palette may be shorter than the bit depth allows; a larger index would read past it.
        if (index >= colours) return false;
        const uint8_t* c = data + paletteAt + size_t(index) * 4;  // blue, green, red, 0
        argb = 0xFF000000u | (uint32_t(c[2]) << 16) | (uint32_t(c[1]) << 8) | c[0];
      } else if (bits == 24) {
        const uint8_t* c = row + size_t(x) * 3;
        argb = 0xFF000000u | (uint32_t(c[2]) << 16) | (uint32_t(c[1]) << 8) | c[0];
      } else {
        const uint8_t* c = row + size_t(x) * 4;
        argb = (uint32_t(c[3]) << 24) | (uint32_t(c[2]) << 16) | (uint32_t(c[1]) << 8) | c[0];
        anyAlpha = anyAlpha || c[3] != 0;
      }
      out->pixels[size_t(y) * size_t(width) + size_t(x)] = argb;
    }
  }
  if (bits == 32 && anyAlpha) return true;  // the alpha channel is the transparency
  // Alpha zero everywhere means it was left unused: make the pixels opaque, then let the mask, if
  // there is one, cut them out.
  if (bits == 32)
    for (auto& p : out->pixels) p |= 0xFF000000u;
  if (!haveMask) return true;
  for (int y = 0; y < height; ++y) {
    const uint8_t* row = data + maskAt + maskStride * size_t(height - 1 - y);
    for (int x = 0; x < width; ++x)
      if ((row[x / 8] >> (7 - x % 8)) & 1) out->pixels[size_t(y) * size_t(width) + size_t(x)] = 0;
  }
  return true;
}

}  // namespace

bool DecodeIcoFile(const uint8_t* data, size_t size, IconImage* image) {
  if (!data || size < 6 || U16(data) != 0 || U16(data + 2) != 1) return false;
  const size_t count = U16(data + 4);
  // The whole directory of 16-byte entries must fit before one is read.
  if (count == 0 || 6 + count * 16 > size) return false;
  // The image closest to 16x16, the one with more colours on a tie.
  int best = -1;
  long bestScore = 0;
  for (size_t i = 0; i < count; ++i) {
    const uint8_t* e = data + 6 + i * 16;
    // The width is one byte, in which 0 stands for 256.
    const int w = e[0] ? e[0] : 256;
    const int bits = U16(e + 6);
    const uint32_t length = U32(e + 8);
    const uint32_t offset = U32(e + 12);
    // Subtracting, not adding, keeps a huge length from wrapping round. A bad entry is skipped and
    // the others still count.
    if (offset > size || length > size - offset) continue;
    // Lowest wins: 16 wide at 32 bits scores -32, at 4 bits -4, and 32 wide at 32 bits 15968.
    // Height is not compared.
    const long score = long(std::abs(w - 16)) * 1000 - bits;
    if (best < 0 || score < bestScore) {
      best = int(i);
      bestScore = score;
    }
  }
  if (best < 0) return false;
  const uint8_t* e = data + 6 + size_t(best) * 16;
  return DecodeDib(data + U32(e + 12), U32(e + 8), image);
}

// Copies the image out under the lock; a null `image` only asks whether the handle is known.
bool IconOf(HICON icon, IconImage* image) {
  std::lock_guard guard(ModelLock());
  auto it = State().byHandle.find(reinterpret_cast<uintptr_t>(icon));
  if (it == State().byHandle.end()) return false;
  if (image) *image = it->second;
  return true;
}

}  // namespace win32::detail

using namespace win32::detail;

HICON WINAPI LoadIconA(HINSTANCE instance, LPCSTR name) {
  return win32::detail::Contained("LoadIconA", HICON(nullptr), [&]() -> HICON {
    HICON icon = nullptr;
    if (!name) {
      // nothing to load
    } else if (!instance) {
      if (IS_INTRESOURCE(name)) {
        if (const char* system = SystemIconName(reinterpret_cast<uintptr_t>(name))) {
          IconImage image;
          // Only the name and the system flag are set; a system icon gets no pixels here.
          image.name = system;
          image.system = true;
          std::lock_guard guard(ModelLock());
          icon = SharedLocked(image);
        }
      }
    } else if (instance == GetModuleHandleA(nullptr) && !IS_INTRESOURCE(name)) {
      const std::string wanted = Fold1251(name);
      for (size_t i = 0; i < resources::kIconCount; ++i) {
        const resources::Resource& r = resources::kIcons[i];
        if (Fold1251(r.name) != wanted) continue;
        {
          // Looked up first so that a loaded icon is not decoded again; the decoding itself runs
          // without the lock.
          std::lock_guard guard(ModelLock());
          for (auto& [handle, image] : State().byHandle)
            if (!image.system && image.name == r.name) icon = reinterpret_cast<HICON>(handle);
        }
        if (icon) break;
        IconImage image;
        if (DecodeIcoFile(r.data, r.size, &image)) {
          image.name = r.name;
          std::lock_guard guard(ModelLock());
          icon = SharedLocked(image);
        }
        // The first resource of that name decides, even when it cannot be decoded.
        break;
      }
    }
    if (!icon) SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
    TRACE_CALL("win32", "LoadIconA(%p, %s) = %p", static_cast<void*>(instance),
               TraceText(name).c_str(), static_cast<void*>(icon));
    return icon;
  });
}

BOOL WINAPI DestroyIcon(HICON icon) {
  // Every icon here is shared, and shared icons stay.
  const BOOL ok = IconOf(icon, nullptr) ? TRUE : FALSE;
  if (!ok) SetLastError(ERROR_INVALID_HANDLE);
  TRACE_CALL("win32", "DestroyIcon(%p) = %d", static_cast<void*>(icon), ok);
  return ok;
}
