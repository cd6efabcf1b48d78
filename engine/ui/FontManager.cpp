/*
 * Opens faces by asking the collected back ends in turn; the first that accepts the data or file
 * makes the face. onCreate registers the plugin types, and onAllPluginsInit gathers the IFont
 * children, starts them and sets up the built-in fonts. Until then the list is empty and both load
 * methods return null.
 */
#include "engine/ui/FontManager.h"

#include "engine/foundation/Registration.h"
#include "engine/foundation/ServiceSlot.h"
#include "engine/ui/Font.h"
#include "engine/ui/IFontFT.h"

namespace Corvane {

namespace {
#include "InternalFontBlock.inc"
}  // namespace

FontManager::FontManager() { ServiceSlot<FontManager>::Set(this); }

FontManager::~FontManager() {
  ServiceSlot<FontManager>::Clear(this);
}

FontManager* FontManager::Get() { return ServiceSlot<FontManager>::Get(); }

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
  // Emptied first, so a repeated call does not list a back end twice.
  m_aBackEnds.clear();
  for (const auto& [key, child] : GetChildren())
    if (IFont* backEnd = dynamic_cast<IFont*>(child)) m_aBackEnds.push_back(backEnd);
  // The back ends start before the fonts are made, because SetSize below ends in a reload that may
  // need them.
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
    // The data goes in before the size, so a load set off by SetSize finds its block. The three
    // fonts share one block and differ in pixel size.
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

namespace {

// The face the back end made and opened, or null (the face deleted).
IFont* Opened(IFont* face, bool opened, const char** reason) {
  // A face that was made but did not open is deleted here, so the caller owns either an open face
  // or nothing.
  if (face && opened) return face;
  if (face) face->Delete();
  if (reason) *reason = "missing, empty or not a face the back end can open";
  return nullptr;
}

}  // namespace

IFont* FontManager::LoadFont(const void* block, size_t blockSize, int32_t size, int32_t superSample,
                             const char** reason) {
  for (IFont* backEnd : m_aBackEnds) {
    if (!backEnd->CanLoadData(block, blockSize)) continue;
    // The back end serves as a factory: the data is loaded into a new instance, not into the back
    // end.
    IFont* face = dynamic_cast<IFont*>(backEnd->CreateInstance());
    // Returns on failure too: once a back end has accepted the block, the later ones are not
    // tried.
    return Opened(face, face && face->LoadData(block, blockSize, size, superSample), reason);
  }
  if (reason) *reason = "no font back end reads it";
  return nullptr;
}

IFont* FontManager::LoadFontByName(const char* fileName, int32_t size, int32_t superSample, const char** reason) {
  for (IFont* backEnd : m_aBackEnds) {
    if (!backEnd->CanLoadFile(fileName)) continue;
    IFont* face = dynamic_cast<IFont*>(backEnd->CreateInstance());
    return Opened(face, face && face->LoadFile(fileName, size, superSample), reason);
  }
  if (reason) *reason = "no font back end reads it";
  return nullptr;
}

Font* FontManager::FindFont(const char* name) { return ptr_cast<Font>(Find(name)); }

}  // namespace Corvane
