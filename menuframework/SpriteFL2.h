// Sprite files ("ttr2"): the atlas tiles of one image, the animations and the
// item prototypes, read once; screens draw copies made by InstantiateItem.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "menuframework/MenuResource.h"

namespace FennickFramework {

class AnimFL2;
class FlashItem;
class TileFL2;
struct DisplayTransform;

// What a sprite file holds. Clones of its items keep it alive, so a sprite
// released while clones are on screen frees its tables after the last one.
struct SpriteContent {
  std::vector<TileFL2*> tiles;
  std::vector<AnimFL2*> anims;
  std::vector<FlashItem*> items;
  Image* image = nullptr;
  int16_t frameRate = 0;

  SpriteContent() = default;
  SpriteContent(const SpriteContent&) = delete;
  SpriteContent& operator=(const SpriteContent&) = delete;
  ~SpriteContent();
};

class SpriteFL2 : public Resource {
 public:
  SpriteFL2() : Resource("SPRITEFL2") {}
  ~SpriteFL2() override;

  // Reset: empties the tables (a fresh content).
  bool Init() override;
  // Reads the file of the name's part before "@" (or the whole name).
  bool Load() override;
  void Unload() override;
  // Reads a sprite from the bytes of a file; path names it in error lines.
  // False (logged) when the data is damaged; what was read before stays.
  bool LoadFromMemory(const std::string& bytes, const std::string& path);
  void SetImage(const std::string& imageName);

  // A copy of item index, drawn once without a batch so that its snapshots
  // and hit rectangles are set; the caller owns it. Null outside the table.
  FlashItem* InstantiateItem(int32_t index);

  TileFL2* GetTile(int32_t index) const;
  AnimFL2* GetAnim(int32_t index) const;
  FlashItem* GetItem(int32_t index) const;
  uint16_t GetTileCount() const { return uint16_t(m_pContent->tiles.size()); }
  uint16_t GetAnimCount() const { return uint16_t(m_pContent->anims.size()); }
  uint16_t GetItemCount() const { return uint16_t(m_pContent->items.size()); }
  int16_t GetFrameRate() const { return m_pContent->frameRate; }
  Image* GetImage() const { return m_pContent->image; }
  // The error of the last load, empty when it went well.
  const std::string& GetError() const { return m_sError; }

 private:
  std::shared_ptr<SpriteContent> m_pContent = std::make_shared<SpriteContent>();
  std::string m_sError;
};

// "<root><name>.<extension>" with the relative part in lower case.
std::string MakeDataPath(const std::string& name, const char* extension);
// The data root the sprite files are read from (the file system's, else ""); tests may set one.
void SetSpriteDataRoot(const std::string* root);

}  // namespace FennickFramework
