/*
 * Resolves format keys to element masks and vertex sizes, and hands out ids for masks registered
 * at run time. RegisterFormat appends to the table under a lock, while GetElementMask reads it
 * through atomics alone. Until CreateAllFormats has run, registering only records the mask;
 * afterwards a new format also gets its device declaration, directly on the main thread or through
 * a queued notify.
 */
#include "engine/render/VertexFormats.h"

#include <atomic>

#include "engine/foundation/Application.h"
#include "engine/foundation/Locks.h"
#include "engine/foundation/Log.h"
#include "engine/render/Renderer.h"
#include "engine/resources/Notify.h"

namespace Corvane {

namespace {

struct ElementInfo {
  uint32_t uBit;
  const char* pName;
  uint32_t uSize;
};

// GetVertexSize adds up the rows whose bit is in the mask, so an element without a row here would
// count as 0 bytes and have no name.
constexpr ElementInfo s_aElements[] = {
    {VertexFormats::POSITION, "POSITION", 12},
    {VertexFormats::NORMAL, "NORMAL", 12},
    {VertexFormats::TANGENT, "TANGENT", 16},
    {VertexFormats::COLOR, "COLOR", 4},
    {VertexFormats::COLOR2, "COLOR2", 4},
    {VertexFormats::UV0, "UV0", 8},
    {VertexFormats::UV1, "UV1", 8},
    {VertexFormats::UV2, "UV2", 8},
    {VertexFormats::UV3, "UV3", 8},
    {VertexFormats::SKIN, "SKIN", 32},
    {VertexFormats::SECONDARY_1XFLOAT1, "SECONDARY_1XFLOAT1", 4},
    {VertexFormats::SECONDARY_1XFLOAT4, "SECONDARY_1XFLOAT4", 16},
    {VertexFormats::SECONDARY_2XFLOAT4, "SECONDARY_2XFLOAT4", 32},
    {VertexFormats::SECONDARY_3XFLOAT4, "SECONDARY_3XFLOAT4", 48},
    {VertexFormats::SECONDARY_4XFLOAT4, "SECONDARY_4XFLOAT4", 64},
};

// Indexed by format id. Id 3 is 0x39: POSITION 0x1, COLOR 0x8, COLOR2 0x10 and UV0 0x20, which
// makes 12 + 4 + 4 + 8 = 28 bytes.
constexpr uint32_t s_aBuiltinMasks[VertexFormats::BUILTIN_COUNT] = {
    0x0, 0x1, 0x9, 0x39, 0x69, 0x23, 0x2B, 0x223, 0x27, 0x227, 0x2F, 0x28,
};

// Entries are written before the count that publishes them, so lookups
// need no lock while the table grows.
std::atomic<uint32_t> s_aRegistered[VertexFormats::REGISTERED_CAPACITY];
// Counts slot 0 from the start, so the first mask registered gets index 1 and id 0x81, and key
// 0x80 finds the zero in slot 0.
std::atomic<uint32_t> s_uRegisteredCount{1};
std::atomic<bool> s_bDeclarationsCreated{false};

// A function-local static is built on first use, so a format can be registered even while other
// files' statics are still being initialised.
ICriticalSection& RegistryLock() {
  static ICriticalSection s_lock;
  return s_lock;
}

// Builds a format's device declaration on the main thread for a format
// registered on another thread.
class CreateFormatNotify : public INotify {
 public:
  explicit CreateFormatNotify(uint32_t id) : m_uId(id) {}
  void Notify(int32_t) override {
    if (Renderer* renderer = Renderer::Get()) renderer->CreateVertexFormat(m_uId);
    // RegisterFormat allocates the notify and keeps no pointer to it, so it frees itself after its
    // single run; no member may be touched after this.
    delete this;
  }

 private:
  uint32_t m_uId;
};

}  // namespace

const char* VertexFormats::GetElementName(uint32_t bit) {
  for (const ElementInfo& e : s_aElements)
    if (e.uBit == bit) return e.pName;
  return nullptr;
}

uint32_t VertexFormats::GetElementSize(uint32_t bit) {
  for (const ElementInfo& e : s_aElements)
    if (e.uBit == bit) return e.uSize;
  return 0;
}

uint32_t VertexFormats::GetBuiltinMask(uint32_t id) { return id < BUILTIN_COUNT ? s_aBuiltinMasks[id] : 0; }

// Kind 0 would also fall into the default and yield SECONDARY_1XFLOAT1, so a caller must rule out
// "no secondary stream" first, as GetElementMask does.
uint32_t VertexFormats::GetSecondaryElement(uint32_t kind) {
  switch (kind) {
    case 2: return SECONDARY_1XFLOAT4;
    case 3: return SECONDARY_2XFLOAT4;
    case 4: return SECONDARY_3XFLOAT4;
    case 5: return SECONDARY_4XFLOAT4;
    default: return SECONDARY_1XFLOAT1;
  }
}

uint32_t VertexFormats::GetElementMask(uint32_t key) {
  const uint32_t id = key & 0xFF;
  uint32_t mask = 0;
  if (id & REGISTERED_FLAG) {
    const uint32_t index = id & 0x7F;
    // The acquire load pairs with the release store in RegisterFormat: an index below the count
    // has its mask visible, so a relaxed read is enough. An index not yet registered leaves the
    // mask 0.
    if (index < s_uRegisteredCount.load(std::memory_order_acquire))
      mask = s_aRegistered[index].load(std::memory_order_relaxed);
  } else {
    mask = GetBuiltinMask(id);
  }
  const uint32_t low = key & 0xFFFF;
  // The range 256 to 1535 means byte 1 is 1 to 5, whatever the id in byte 0. Key 0x0302 has id 2
  // (0x9) and kind 3 (0x1000), so its mask is 0x1009.
  if (low >= 256 && low < 1536) mask |= GetSecondaryElement((key >> 8) & 0xFF);
  return mask;
}

// For key 0x0302 the mask 0x1009 gives 12 + 4 + 32 = 48 bytes.
uint32_t VertexFormats::GetVertexSize(uint32_t key) {
  const uint32_t mask = GetElementMask(key);
  uint32_t size = 0;
  for (const ElementInfo& e : s_aElements)
    if (mask & e.uBit) size += e.uSize;
  return size;
}

uint32_t VertexFormats::RegisterFormat(uint32_t mask) {
  ICriticalSection& lock = RegistryLock();
  {
    // A known mask is found under the shared lock, so repeated registrations need no exclusive
    // one. Only registered slots are searched: 0x69 gets an id of its own although built-in id 4
    // has the same mask.
    ScopedSharedLock hold(lock);
    uint32_t count = s_uRegisteredCount.load(std::memory_order_acquire);
    for (uint32_t i = 1; i < count; ++i)
      if (s_aRegistered[i].load(std::memory_order_relaxed) == mask) return i | REGISTERED_FLAG;
  }

  ScopedLock hold(lock);
  const uint32_t index = s_uRegisteredCount.load(std::memory_order_relaxed);
  if (index >= REGISTERED_CAPACITY) {
    hold.Release();
    CV_LOG(LOG_ERROR, "Corvane::VertexFormats::RegisterFormat(52)->ERROR: %s", "Too many vertex formats (mask 0x%X)",
           mask);
    return 0;
  }
  s_aRegistered[index].store(mask, std::memory_order_relaxed);
  s_uRegisteredCount.store(index + 1, std::memory_order_release);
  // Released before the renderer is called, so the registry is not locked during device work or
  // queueing.
  hold.Release();

  const uint32_t id = index | REGISTERED_FLAG;
  // Before the flag is set nothing is built here; the loop in CreateAllFormats covers the ids
  // already in the table.
  if (s_bDeclarationsCreated.load()) {
    if (Renderer* renderer = Renderer::Get()) {
      // Device work belongs to the main thread; other threads hand it over.
      if (IsMainThread())
        renderer->CreateVertexFormat(id);
      else
        renderer->QueueNotify(new CreateFormatNotify(id));
    }
  }
  return id;
}

void VertexFormats::CreateAllFormats() {
  Renderer* renderer = Renderer::Get();
  const uint32_t count = s_uRegisteredCount.load(std::memory_order_acquire);
  if (renderer)
    for (uint32_t i = 1; i < count; ++i) renderer->CreateVertexFormat(i | REGISTERED_FLAG);
  // Set even without a renderer; from here on RegisterFormat asks for the declarations of new
  // formats itself.
  s_bDeclarationsCreated.store(true);
}

// On an empty table these become ids 0x81, 0x82 and 0x83; a repeated call finds the masks and adds
// nothing.
void VertexFormats::RegisterStartupFormats() {
  RegisterFormat(0x67);
  RegisterFormat(0x69);
  RegisterFormat(0x7F);
}

uint32_t VertexFormats::GetRegisteredCount() { return s_uRegisteredCount.load(std::memory_order_acquire); }

bool VertexFormats::AreDeclarationsCreated() { return s_bDeclarationsCreated.load(); }

void VertexFormats::SetDeclarationsCreated(bool created) { s_bDeclarationsCreated.store(created); }

void VertexFormats::ResetForTest() {
  // Exclusive, so no registration can run between clearing the slots and resetting the count. Ids
  // handed out earlier resolve to mask 0 afterwards.
  ScopedLock registryHold(RegistryLock());
  for (auto& entry : s_aRegistered) entry.store(0);
  s_uRegisteredCount.store(1);
  s_bDeclarationsCreated.store(false);
}

}  // namespace Corvane
