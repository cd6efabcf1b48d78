/*
 * Makes fonts, images and sprite files on first request and hands the same object back for later
 * ones. GetResource looks a name up in the registry it is given, builds the object by its type tag
 * and stores it there. Reference counts only decide when a resource unloads; the object stays
 * until its registry is cleared. Font ids pack a name's number with a size, and measuring unpacks
 * them for the menu host.
 */
#include "menuframework/MenuResource.h"

#include <unordered_map>

#include "engine/foundation/Log.h"
#include "engine/ui/Font.h"
#include "menuframework/MenuHost.h"
#include "menuframework/SpriteFL2.h"

namespace FennickFramework {

// The count stops at 0, and a resource that reaches it is unloaded but not deleted: it stays
// registered under its name.
void Resource::Release() {
  if (m_iRefCount > 0) --m_iRefCount;
  if (m_iRefCount == 0) {
    Unload();
    m_bLoaded = false;
  }
}

namespace {

// The registries own their resources, to the end of the process too.
struct Registries {
  ResourceRegistry sprites;
  ResourceRegistry fonts;
  ResourceRegistry images;
  ~Registries() { Clear(); }
  void Clear() {
    // Sprites first: their tables release their images.
    for (ResourceRegistry* registry : {&sprites, &fonts, &images}) {
      for (auto& entry : *registry) delete entry.second;
      registry->clear();
    }
  }
};

Registries& AllRegistries() {
  static Registries registries;
  return registries;
}

}  // namespace

ResourceRegistry& GetImageRegistry() { return AllRegistries().images; }

ResourceRegistry& GetFontRegistry() { return AllRegistries().fonts; }

ResourceRegistry& GetResourceMap() { return AllRegistries().sprites; }

void ClearRegistries() { AllRegistries().Clear(); }

Resource* GetResource(ResourceRegistry& registry, const char* typeTag, const std::string& name) {
  const std::string tag = typeTag ? typeTag : "";
  // A hit comes back as it stands: no Load is run and no reference is taken, so a holder calls
  // AddRef itself.
  if (auto found = registry.find(name); found != registry.end()) {
    if (found->second->m_sTypeTag == tag) return found->second;
    CV_LOG(Corvane::LOG_ERROR, "FennickFramework::GetResource->ERROR: %s", "\"%s\" is a %s, not a %s", name.c_str(),
           found->second->m_sTypeTag.c_str(), tag.c_str());
    return nullptr;
  }
  Resource* made = nullptr;
  if (tag == "IMAGE") {
    IMenuHost* host = GetMenuHost();
    int32_t id = -1;
    uint16_t width = 0, height = 0;
    if (!host || !host->LoadImage(name.c_str(), id, width, height)) {
      CV_LOG(Corvane::LOG_ERROR, "FennickFramework::GetResource->ERROR: %s", "No texture for the image \"%s\"",
             name.c_str());
      return nullptr;
    }
    auto* image = new Image();
    image->m_iTextureId = id;
    image->m_uTextureWidth = width;
    image->m_uTextureHeight = height;
    made = image;
  } else if (tag == "SPRITEFL2") {
    auto* sprite = new SpriteFL2();
    // Only what follows the first '@' names the image: "a@b" uses image "b", while plain "a" uses
    // "a".
    const size_t at = name.find('@');
    sprite->SetImage(at == std::string::npos ? name : name.substr(at + 1));
    sprite->m_sName = name;
    sprite->Load();
    made = sprite;
  } else if (tag == "FONT") {
    made = new Font();
    made->Load();
  } else {
    return nullptr;
  }
  made->m_sName = name;
  registry[name] = made;
  return made;
}

// The first name gets 0 and the second 1 << 16 = 65536, so the second at size 24 is 65560. A size
// must lie in 0..65535, or its bits run into the name's number.
int32_t GetFontId(const std::string& fontName, int32_t size) {
  static std::unordered_map<std::string, int32_t> ids;
  static int32_t next = 0;
  auto found = ids.find(fontName);
  if (found == ids.end()) found = ids.emplace(fontName, next++ << 16).first;
  return found->second | size;
}

void IMenuHost::MeasureText(int32_t size, int32_t style, const std::string& text, float& width, float& lineHeight) {
  width = lineHeight = 0.0f;
  Corvane::Font* font = GetMenuFont(size, style);
  if (!font) return;
  // The font's own operations load it first.
  lineHeight = font->GetLineHeight();
  if (lineHeight > 0.0f && !text.empty()) width = float(font->MeasureText(text.c_str()));
}

// Without a host both values stay 0. Index 0, the first name seen, gives style 0 and any later one
// style 1.
TextSize MeasureText(int32_t fontId, const std::string& text) {
  TextSize size;
  if (IMenuHost* host = GetMenuHost())
    host->MeasureText(FontIdSize(fontId), FontIdIndex(fontId) != 0, text, size.width, size.lineHeight);
  return size;
}

float FontLineHeight(int32_t fontId) { return MeasureText(fontId, std::string()).lineHeight; }

std::string LookUpMenuText(const std::string& key) {
  IMenuHost* host = GetMenuHost();
  return host ? host->GetMenuText(key.c_str()) : key;
}

}  // namespace FennickFramework
