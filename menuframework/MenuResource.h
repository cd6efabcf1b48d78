// The menu framework's own resources: fonts, images and sprite files, each
// created on first request and kept in a registry by name until exit, when
// the registries delete them.
#pragma once
#include <cstdint>
#include <map>
#include <string>

namespace FennickFramework {

class Resource {
 public:
  explicit Resource(const char* typeTag) : m_sTypeTag(typeTag) {}
  virtual ~Resource() = default;
  Resource(const Resource&) = delete;
  Resource& operator=(const Resource&) = delete;

  virtual bool Init() { return true; }
  virtual bool Load() { return true; }
  virtual void Unload() {}

  // A holder takes a reference, and lets go of it with Release: the count
  // goes down, and at 0 the resource unloads.
  void AddRef() { ++m_iRefCount; }
  void Release();

  std::string m_sName = "NOT defined.";
  std::string m_sTypeTag;
  int32_t m_iRefCount = 0;
  bool m_bLoaded = true;
};

class Font : public Resource {
 public:
  Font() : Resource("FONT") {}
};

class Image : public Resource {
 public:
  Image() : Resource("IMAGE") {}
  bool Load() override { return m_iTextureId != -1; }

  uint16_t m_uTextureWidth = 0;
  uint16_t m_uTextureHeight = 0;
  int32_t m_iTextureId = -1;
};

using ResourceRegistry = std::map<std::string, Resource*>;

ResourceRegistry& GetImageRegistry();
ResourceRegistry& GetFontRegistry();
// The menus' registry of the sprite files they open.
ResourceRegistry& GetResourceMap();

// Empties the three registries, deleting their resources: for a new run of
// the engine, whose textures the old images no longer name. No clone of a
// sprite item may be left.
void ClearRegistries();

// Gets or makes the resource of a name. A name registered under another type
// is an error (null), as is an unsupported tag or an image without a texture.
Resource* GetResource(ResourceRegistry& registry, const char* typeTag, const std::string& name);

// Font ids: the order in which a font name was first seen, shifted 16 bits
// up, or-ed with the size.
int32_t GetFontId(const std::string& fontName, int32_t size);
inline int32_t FontIdSize(int32_t id) { return id & 0xFFFF; }
inline int32_t FontIdIndex(int32_t id) { return int32_t(uint32_t(id) >> 16); }

struct TextSize {
  float width = 0.0f;
  float lineHeight = 0.0f;
};
TextSize MeasureText(int32_t fontId, const std::string& text);
// The line height of a font id's engine font (0 without a face).
float FontLineHeight(int32_t fontId);

}  // namespace FennickFramework
