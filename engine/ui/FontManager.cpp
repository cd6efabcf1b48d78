#include "engine/ui/FontManager.h"

#include "engine/foundation/Registration.h"
#include "engine/ui/Font.h"
#include "engine/ui/IFontFT.h"

namespace Corvane {

namespace {
#include "InternalFontBlock.inc"
}  // namespace

FontManager::FontManager() { s_pInstance.store(this); }

FontManager::~FontManager() {
  FontManager* self = this;
  s_pInstance.compare_exchange_strong(self, nullptr);
}

FontManager* FontManager::Get() { return s_pInstance.load(); }

const uint8_t* FontManager::GetInternalFontData(size_t* size) {
  if (size) *size = sizeof(s_aInternalFontBlock);
  return s_aInternalFontBlock;
}

void FontManager::onCreate() {
  RegisterPlugin<IFontFT>(this);
  RegisterPlugin<Font>(this);
  RegisterPlugin<FontInstance>(this);
}

void FontManager::Init() { ResourceManager::Init(); }

void FontManager::onAllPluginsInit() {
  m_aBackEnds.clear();
  for (const auto& [key, child] : GetChildren())
    if (IFont* backEnd = dynamic_cast<IFont*>(child)) m_aBackEnds.push_back(backEnd);
  for (IFont* backEnd : m_aBackEnds) backEnd->StartUp();
  size_t blockSize = 0;
  const uint8_t* block = GetInternalFontData(&blockSize);
  static const struct {
    const char* name;
    int32_t size;
  } kBuiltIn[] = {{"internal/font14", 14}, {"internal/font10", 10}, {"internal/font8", 8}};
  for (const auto& builtIn : kBuiltIn) {
    Font* font = ptr_cast<Font>(GetOrCreate(builtIn.name, "Font"));
    if (!font) continue;
    font->SetBuiltInData(block, blockSize);
    font->SetSize(builtIn.size);
    font->SetSaveable(false);
  }
  ResourceManager::onAllPluginsInit();
}

void FontManager::Uninit() {
  for (IFont* backEnd : m_aBackEnds) backEnd->ShutDown();
  ResourceManager::Uninit();
}

IFont* FontManager::LoadFont(const void* block, size_t blockSize, int32_t size, int32_t superSample) {
  for (IFont* backEnd : m_aBackEnds) {
    if (!backEnd->CanLoadData(block, blockSize)) continue;
    IFont* face = dynamic_cast<IFont*>(backEnd->CreateInstance());
    if (face) face->LoadData(block, blockSize, size, superSample);
    return face;
  }
  return nullptr;
}

IFont* FontManager::LoadFontByName(const char* fileName, int32_t size, int32_t superSample) {
  for (IFont* backEnd : m_aBackEnds) {
    if (!backEnd->CanLoadFile(fileName)) continue;
    IFont* face = dynamic_cast<IFont*>(backEnd->CreateInstance());
    if (face) face->LoadFile(fileName, size, superSample);
    return face;
  }
  return nullptr;
}

Font* FontManager::FindFont(const char* name) { return ptr_cast<Font>(Find(name)); }

}  // namespace Corvane
