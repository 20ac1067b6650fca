// The resources built into the programs: the tray icons, each an .ico file of this
// folder, known by its file name without the extension ("pn", "pm", "pw").
// LoadIconA finds them with the program's instance handle.
#pragma once

#include <cstddef>
#include <cstdint>

namespace resources {

struct Resource {
  const char* name;
  const uint8_t* data;
  size_t size;
};

// The icon resources, in name order.
extern const Resource kIcons[];
extern const size_t kIconCount;

}  // namespace resources
