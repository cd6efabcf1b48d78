/*
 * Hands out fonts by name through the font manager: each getter builds a name from its family and
 * whole size, and FamilyFont finds that font or creates and loads it.
 */
#include "game/menus/MenuFonts.h"

#include <string>

#include "engine/ui/Font.h"
#include "engine/ui/FontManager.h"

using namespace Corvane;

namespace {

Font* FamilyFont(const std::string& name, const char* file, int32_t size) {
  FontManager* manager = FontManager::Get();
  if (!manager) return nullptr;
  // A font that exists is returned as it is, with file and size ignored. The name must therefore
  // hold everything that tells two fonts apart.
  if (Font* found = ptr_cast<Font>(manager->Find(name.c_str()))) return found;
  Font* font = ptr_cast<Font>(manager->GetOrCreate(name.c_str(), "Font"));
  if (!font) return nullptr;
  // File and size must be set before Load, which needs them.
  font->SetFileName(file);
  font->SetSize(size);
  font->SetSaveable(false);
  if (font->GetLoadingState() == LS_NONE) font->Load();
  font->SetIdleTime(0.0f);
  font->SetKeepLoaded(true);
  return font;
}

}  // namespace

Font* GetMenuFont(float size, int32_t style) {
  // A size of 18.7 becomes 18, so it shares "gui/menu/18_0" with 18.2.
  const int32_t whole = int32_t(size);
  const int32_t face = style ? 1 : 0;
  return FamilyFont("gui/menu/" + std::to_string(whole) + "_" + std::to_string(face),
                    face ? "fonts/ATWRITER.ttf" : "fonts/CREABBB_.ttf", whole);
}

Font* GetChatFont(float size) {
  const int32_t whole = int32_t(size);
  return FamilyFont("gui/chat/" + std::to_string(whole), "fonts/ATWRITER.ttf", whole);
}

Font* GetTimerFont(float size) {
  const int32_t whole = int32_t(size);
  return FamilyFont("gui/timer/" + std::to_string(whole), "fonts/LCD2N___.ttf", whole);
}

Font* GetObjectiveCounterFont(float size) {
  const int32_t whole = int32_t(size);
  return FamilyFont("gui/objcounter/" + std::to_string(whole), "fonts/Cartoon_numbers.ttf", whole);
}

Font* GetSystemFont() { return FamilyFont("gui/sys_font", "fonts/courbd.ttf", 12); }
