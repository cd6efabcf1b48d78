#include "game/menus/MenuFonts.h"

#include <string>

#include "engine/ui/Font.h"
#include "engine/ui/FontManager.h"

using namespace Corvane;

Font* GetMenuFont(int32_t size, int32_t flag) {
  FontManager* manager = FontManager::Get();
  if (!manager) return nullptr;
  const std::string name = "gui/menu/" + std::to_string(size) + "_" + std::to_string(flag);
  Font* font = ptr_cast<Font>(manager->GetOrCreate(name.c_str(), "Font"));
  if (font && font->GetFileName().empty()) {
    font->SetFileName(flag ? "fonts/ATWRITER.ttf" : "fonts/CREABBB_.ttf");
    font->SetSize(size);
  }
  return font;
}
