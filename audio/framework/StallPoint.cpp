#include "audio/framework/StallPoint.h"

#include <atomic>
#include <memory>
#include <mutex>

namespace aufw {

namespace {

struct Hooks {
  std::mutex lock;
  std::shared_ptr<const std::function<void(StallPoint)>> hook;  // --- protected by lock
  std::atomic<bool> set{false};
};

Hooks& TheHooks() {
  static auto* hooks = new Hooks;  // lives to the end: a worker may pass a point at exit
  return *hooks;
}

}  // namespace

void SetStallHook(std::function<void(StallPoint)> Hook) {
  Hooks& h = TheHooks();
  std::lock_guard guard(h.lock);
  if (Hook)
    h.hook = std::make_shared<const std::function<void(StallPoint)>>(std::move(Hook));
  else
    h.hook.reset();
  h.set = h.hook != nullptr;
}

void Stall(StallPoint Where) {
  Hooks& h = TheHooks();
  if (!h.set) return;
  std::shared_ptr<const std::function<void(StallPoint)>> hook;
  {
    std::lock_guard guard(h.lock);
    hook = h.hook;
  }
  if (hook) (*hook)(Where);
}

}  // namespace aufw
