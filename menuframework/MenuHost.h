// What the menu framework needs of the game's GUI helpers, which live above
// it: images as engine textures, the menus' fonts and the localised menu
// texts. The menus fill it at start-up; without it images are not found,
// texts measure 0 and keys stay as they are.
#pragma once
#include <cstdint>
#include <string>

#include "engine/foundation/ServiceSlot.h"

namespace Corvane {
class Font;
}

namespace FennickFramework {

class IMenuHost {
 public:
  virtual ~IMenuHost() = default;
  // The texture of an image name (found by that name, else loaded from the
  // GUI picture "<name>.png"), waited for: its object id and pixel size.
  virtual bool LoadImage(const char* name, int32_t& textureId, uint16_t& width, uint16_t& height) = 0;
  // The menus' font of a size and style (0 one face, any other the second).
  virtual Corvane::Font* GetMenuFont(int32_t size, int32_t style) = 0;
  // Width of a text and line height in that font (loaded when needed); 0
  // and 0 without a face.
  virtual void MeasureText(int32_t size, int32_t style, const std::string& text, float& width, float& lineHeight);
  // MenuTexts[key], or the key marked as missing.
  virtual std::string GetMenuText(const char* key) = 0;
};

inline IMenuHost* GetMenuHost() { return Corvane::ServiceSlot<IMenuHost>::Get(); }
inline void SetMenuHost(IMenuHost* host) { Corvane::ServiceSlot<IMenuHost>::Set(host); }
inline bool ClearMenuHost(IMenuHost* host) { return Corvane::ServiceSlot<IMenuHost>::Clear(host); }

// The menu text of a key through the host; the key itself without one.
std::string LookUpMenuText(const std::string& key);

}  // namespace FennickFramework
