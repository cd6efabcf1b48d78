/*
 * Draws the status panel of one slot in the local player's team, reading the match anew each
 * frame. Render finds its slot through FindTeamSlot, places the panel with PanelBox, takes texture
 * cells and counter texts from the static helpers, and draws from back to front: weapon icons,
 * plate, portrait, bars, frame, then the counters and other texts. Textures are bound by their
 * index in GameGUI's texture table. Only the fonts and the fitted name are kept between frames,
 * the name under a key that tells when it must be measured again.
 */
#include "game/menus/GUIPlayer.h"

#include "game/app/TeamSlots.h"
#include "game/menus/MatchNetwork.h"

#include <charconv>
#include <cmath>
#include <cstdio>

#include "engine/foundation/Application.h"
#include "engine/foundation/Variant.h"
#include "engine/render/BaseTexture.h"
#include "engine/render/Renderer.h"
#include "engine/resources/Resource.h"
#include "engine/foundation/ScriptHost.h"
#include "engine/ui/Font.h"
#include "engine/ui/ScreenDraw.h"
#include "game/app/Config.h"
#include "game/app/Game.h"
#include "game/app/GameState.h"
#include "game/characters/Character.h"
#include "game/characters/Player.h"
#include "game/menus/GUIHelpers.h"
#include "game/menus/GameGUI.h"
#include "game/menus/HudBatch.h"
#include "engine/foundation/ServiceSlot.h"
#include "engine/foundation/Timer.h"
#include "game/menus/MenuFonts.h"
#include "game/weapons/Inventory.h"
#include "game/weapons/Weapon.h"
#include "game/weapons/WeaponInstance.h"

namespace Corvane {

namespace {

// Ids looked up in the character's action runner. While they run they change only what ClipCounter
// prints, "MAX" or a dash.
constexpr int32_t ACTION_UNLIMITED_CLIP = 19;
constexpr int32_t ACTION_BLOCKED = 22;
const Vector4 kWhite(1, 1, 1, 1);
const Vector4 kRed(1, 0.2f, 0.2f, 1);
const Vector4 kYellow(1, 1, 0.2f, 1);

// A rectangle in pixels from the panel's top left corner. In the tables below index 0 is the local
// player's large panel and index 1 a teammate's small one.
struct Element {
  float x, y, w, h;
};
// Back plate, portrait, life bar, ultra bar of the local and the other panels.
constexpr Element kPlate[2] = {{88, 60, 128, 64}, {55, 25, 84, 32}};
constexpr Element kPortrait[2] = {{10, 22, 96, 96}, {6, 6, 52, 52}};
constexpr Element kLife[2] = {{88, 70, 128, 32}, {56, 26, 85, 20}};
constexpr Element kUltra[2] = {{95, 95, 88, 16}, {55, 44, 64, 12}};
// Indices into the texture table of GameGUI.cpp, so an entry added or moved there shifts what is
// drawn here. The bare 23 and 24 in Render depend on the same order.
constexpr uint32_t kPlateTexture[2] = {12, 18}, kPortraitTexture[2] = {10, 16}, kFrameTexture[2] = {11, 17};
constexpr uint32_t kLifeTexture[2] = {14, 19}, kUltraTexture[2] = {15, 20};

void Bind(uint32_t texture) {
  GameGUI* gui = GameGUI::Get();
  GetScreenDraw()->SetTexture(gui ? gui->GetTexture(texture) : nullptr);
}
void Colour(const Vector4& c) { GetScreenDraw()->SetColor(c.x, c.y, c.z, c.w); }
void Text(Font* font, const std::string& text, const Vector4& colour, float x, float y) {
  if (font && !text.empty()) font->DrawText(text.c_str(), colour, Vector2(x, y));
}
// The script's global "a" as a number (0 for nil), read from the global table
// rather than compiled as an expression every frame.
float MagazineShift() {
  IScriptHost* scripts = GetScriptHost();
  Variant value;
  if (!scripts || !scripts->GetGlobalField("_G", "a", value)) return 0.0f;
  return value.IsVoid() ? 0.0f : value.ToFloat();
}
// A negative key stands for no weapon and skips the lookup. An id that belongs to something other
// than a Weapon also gives null, through the cast.
Weapon* WeaponByKey(int32_t key) {
  WeaponManager* weapons = key >= 0 ? WeaponManager::Get() : nullptr;
  return weapons ? dynamic_cast<Weapon*>(weapons->FindById(key)) : nullptr;
}

}  // namespace

namespace {

// The slot's name: online the board's row's when it has one, else the
// character's (the local slots give the names without a player board).
std::string SlotName(int32_t slotIndex, IMatchNetwork* match) {
  Game* game = Game::Get();
  if (!game || slotIndex < 0 || slotIndex >= Game::SLOT_COUNT) return std::string();
  const PlayerSlot& slot = game->GetSlot(slotIndex);
  if (match && match->IsOnline()) {
    std::string name = match->GetNameOfSlot(slotIndex);
    if (!name.empty()) return name;
  }
  return slot.IsOccupied() ? GetCharacterName(slot.uCreatureType) : std::string();
}

}  // namespace

std::string GetHudPlayerName(int32_t slotIndex) { return SlotName(slotIndex, GetMatchNetwork()); }

// Builds the key from the current state and compares it with the last one. A default key has
// language -2, while a missing Config gives -1, so the first call always fits the name. The
// returned reference is to the member and changes with the next refit.
const std::string& GUIPlayer::FittedName(int32_t slotIndex, Font* font) {
  Game* game = Game::Get();
  NameKey key;
  key.slot = slotIndex;
  const bool inRange = game && slotIndex >= 0 && slotIndex < Game::SLOT_COUNT;
  if (inRange && game->GetSlot(slotIndex).IsOccupied()) key.creatureType = game->GetSlot(slotIndex).uCreatureType;
  key.language = Config::Get() ? Config::Get()->m_iLanguage : -1;
  key.font = font;
  IMatchNetwork* match = GetMatchNetwork();
  key.online = match && match->IsOnline();
  // Offline the board and peer fields stay zero, so only the slot, character, language and font
  // can then cause a refit.
  if (key.online) {
    key.board = match->GetBoardRevision();
    key.peer = inRange ? game->GetSlot(slotIndex).Peer.uValue : 0;
  }
  if (key == m_NameKey) return m_sFittedName;
  m_NameKey = key;
  m_sFittedName = FitTextToWidth(font, SlotName(slotIndex, match), 84.0f);
  return m_sFittedName;
}

GUIPlayer::GUIPlayer(uint8_t index, const char* name) : GUIBase(name), m_uIndex(index) {
  SetPivot(0.0f, 1.0f);
  SetAlign(0x41);
  SetEnabled(false);
}

// Copies the team of each slot into a plain array and lets TeamSlots pick the k-th one that
// matches the local slot's team.
int32_t GUIPlayer::FindTeamSlot(uint32_t k) {
  Game* game = Game::Get();
  if (!game) return -1;
  int8_t teams[TeamSlots::COUNT];
  for (int32_t i = 0; i < TeamSlots::COUNT; ++i) teams[i] = game->GetSlot(i).iTeam;
  return TeamSlots::TeamSlot(teams, game->GetSlot(game->GetLocalSlotIndex()).iTeam, k);
}

// Without a game FindTeamSlot gives -1, so the test of slot must come first: it keeps the null
// game from being dereferenced.
bool GUIPlayer::IsShown(uint32_t k) {
  Game* game = Game::Get();
  const int32_t slot = FindTeamSlot(k);
  return slot >= 0 && game->GetSlot(slot).IsOccupied();
}

// Teammates stand side by side to the right of the local panel, and those after the local index
// move one place left to close its gap. With local index 1, panels 0, 2 and 3 take places 0, 1 and
// 2, at x = 260, 408 and 556. At H = 1080 their top is 996 and the local panel's is 942.
GUIPlayer::Box GUIPlayer::PanelBox(bool local, uint32_t k, int32_t localTeamIndex, float H) {
  if (local) return Box{20.0f, H - 10.0f - 128.0f, 224.0f, 128.0f};
  const int32_t shown = int32_t(k) > localTeamIndex ? int32_t(k) - 1 : int32_t(k);
  return Box{260.0f + 148.0f * float(shown), H - 16.0f - 68.0f, 148.0f, 68.0f};
}

// Both sheets have four columns, one for each value of the type's low two bits. The local sheet
// has seven rows, the first for alive and the last for dead; the small sheet has just those two.
// Type 2 alive on the local panel gives u 0.5 to 0.75 and v 0 to 1/7.
Vector4 GUIPlayer::PortraitCell(bool local, uint32_t creatureType, bool alive) {
  const float u0 = float(creatureType & 3) / 4.0f, u1 = float((creatureType & 3) + 1) / 4.0f;
  if (local) return alive ? Vector4(u0, 0.0f, u1, 1.0f / 7.0f) : Vector4(u0, 6.0f / 7.0f, u1, 1.0f);
  return alive ? Vector4(u0, 0.0f, u1, 0.5f) : Vector4(u0, 0.5f, u1, 1.0f);
}

// The sheet has five columns: four by character and the last, u 0.8 to 1, shared by all of them
// once the ultra is ready.
Vector4 GUIPlayer::FrameCell(uint32_t creatureType, bool ultraReady) {
  const uint32_t column = ultraReady ? 4 : (creatureType & 3);
  return Vector4(0.2f * float(column), 0.0f, 0.2f * float(column + 1), 1.0f);
}

// Steps through 16 rows at 32 a second, so the loop lasts half a second. At 1.3 s the step is 41,
// which is row 9, v 0.5625 to 0.625. The 64-bit step keeps a long running time from overflowing
// before the modulo.
Vector4 GUIPlayer::FlashCell(double seconds) {
  const int32_t row = int32_t(int64_t(seconds * 32.0) % 16);
  return Vector4(0.0f, float(row) / 16.0f, 1.0f, float(row + 1) / 16.0f);
}

// Eight columns in one row; the mask keeps an out-of-range type inside the sheet. Type 3 gives u
// 0.375 to 0.5.
Vector4 GUIPlayer::GrenadeCell(int32_t grenadeType) {
  const uint32_t column = uint32_t(grenadeType) & 7;
  return Vector4(float(column) / 8.0f, 0.0f, float(column + 1) / 8.0f, 1.0f);
}

// The order of the tests matters: "MAX" needs both a negative reserve and the maxed action, and it
// wins over the dash of a blocked weapon. The quarter that turns the count yellow is an integer
// division: with a clip size of 30 the limit is 7, so 6 rounds are yellow and 7 still white.
GUIPlayer::Counter GUIPlayer::ClipCounter(const AmmoStock* stock, bool blocked, bool maxed) {
  if (stock && stock->iReserve < 0 && maxed) return Counter{"MAX", kWhite};
  if (blocked) return Counter{"-", kRed};
  // to_chars writes no terminating zero, so its range stops one byte short and the zero is put at
  // the end it returns.
  char text[16];
  *std::to_chars(text, text + sizeof(text) - 1, stock ? stock->iClip : -1).ptr = 0;
  const bool low = stock && stock->iClip < stock->iClipSize / 4;
  return Counter{text, low ? kYellow : kWhite};
}

// Counts the magazines left besides the one in use. With size 30 and reserve 60, a clip of 30
// gives 89 / 30 = 2 and a clip of 1 gives 60 / 30 = 2, but an empty clip gives 59 / 30 = 1, since
// one of the two must now be loaded. A negative reserve means no limit and shows "MAX".
GUIPlayer::Counter GUIPlayer::MagazineCounter(const AmmoStock* stock) {
  if (!stock || stock->iReserve < 0) return Counter{"MAX", kWhite};
  // At least 1, so that a clip size of zero cannot divide by zero.
  const int32_t size = stock->iClipSize > 1 ? stock->iClipSize : 1;
  const int32_t n = (stock->iReserve + stock->iClip - 1) / size;
  char text[16];
  *std::to_chars(text, text + sizeof(text) - 1, n).ptr = 0;
  return Counter{text, n == 0 ? kRed : kWhite};
}

// Scales and turns a 160 by 240 rectangle about the anchor, which lies 72 above its lower edge, so
// the three icons fan out like held cards: slot 0 leans left, slot 2 right. For slot 1 selected
// the angle is 0 and the first corner lands at anchor + (-68, -142.8).
void GUIPlayer::WeaponIconCorners(const Vector3& anchor, uint32_t j, bool selected, bool shadow, Vector3 out[4]) {
  static const float angles[3] = {-25.0f, 0.0f, 25.0f};
  static const float shadowX[3] = {-4.0f, 0.0f, 4.0f};
  const float radians = angles[j % 3] * 0.017453292f, c = std::cos(radians), s = std::sin(radians);
  const float scale = selected ? 0.85f : 0.75f;
  static const float corners[4][2] = {{-80, -168}, {80, -168}, {-80, 72}, {80, 72}};
  for (int i = 0; i < 4; ++i) {
    const float lx = corners[i][0], ly = corners[i][1];
    out[i] = Vector3(anchor.x + scale * (lx * c - ly * s), anchor.y + scale * (lx * s + ly * c), anchor.z);
    // The shadow falls 8 pixels lower and, for the outer slots, 4 pixels further outwards.
    if (shadow) out[i].x += shadowX[j % 3], out[i].y += 8.0f;
  }
}

void GUIPlayer::DrawWeaponIcon(PluginNode* weapon, const Vector3& anchor, uint32_t j, bool selected) {
  if (!weapon) return;
  auto* icon = dynamic_cast<TextureInstance*>(GetProperty(weapon, "DisplayImage").ToObject());
  BaseTexture* texture = icon ? icon->GetTexture() : nullptr;
  if (!texture) return;
  // The texture is touched before its state is tested, and until it is loaded the icon is simply
  // left out of the frame.
  Resource::Touch(texture);
  if (texture->GetLoadingState() != LS_LOADED) return;
  IScreenDraw* draw = GetScreenDraw();
  draw->SelectShader(true);
  if (Renderer* renderer = Renderer::Get()) renderer->SetBlendMode(1);
  draw->SetTexture(texture);
  draw->SetColor(1, 1, 1, 1);
  Vector3 corners[4];
  draw->Begin(IScreenDraw::TRIANGLE_STRIP);
  // These follow the corner order of WeaponIconCorners: top left, top right, bottom left, bottom
  // right. The picture holds three versions side by side: plain icon, selected icon and shadow.
  const float v[4] = {0.0f, 0.0f, 1.0f, 1.0f};
  const float uLeft[4] = {0, 1, 0, 1};
  auto emit = [&](const Vector3* at, float u0, float u1) {
    for (int i = 0; i < 4; ++i) draw->Vertex(at[i].x, at[i].y, at[i].z, uLeft[i] ? u1 : u0, v[i]);
  };
  if (!selected) {
    Vector3 shadow[4];
    WeaponIconCorners(anchor, j, false, true, shadow);
    emit(shadow, 0.66f, 1.0f);
    WeaponIconCorners(anchor, j, false, false, corners);
    // Degenerate triangles join the shadow and the icon in one strip.
    draw->Vertex(shadow[3].x, shadow[3].y, shadow[3].z, 1.0f, 1.0f);
    draw->Vertex(corners[0].x, corners[0].y, corners[0].z, 0.0f, 0.0f);
    draw->Vertex(corners[0].x, corners[0].y, corners[0].z, 0.0f, 0.0f);
    emit(corners, 0.0f, 0.33f);
  } else {
    WeaponIconCorners(anchor, j, true, false, corners);
    emit(corners, 0.33f, 0.66f);
  }
  draw->End();
}

void GUIPlayer::Render() {
  // Declared first so that it lives until the method returns and spans the whole panel's drawing.
  const HudBatch batch;
  Game* game = Game::Get();
  Renderer* renderer = Renderer::Get();
  if (!game || game->GetState() != GS_GAME || m_uIndex > 3) return;
  const int32_t slotIndex = FindTeamSlot(m_uIndex);
  if (slotIndex < 0 || !game->GetSlot(slotIndex).IsOccupied()) return;
  PlayerSlot& slot = game->GetSlot(slotIndex);
  const bool local = game->GetPlayerTeamIndex(game->GetLocalSlotIndex()) == int32_t(m_uIndex);
  const bool alive = slot.uLives > 0;
  const bool ultraReady = slot.fUltraCharge >= 100.0f;
  const float H = renderer ? float(renderer->GetBackBufferHeight()) : 0.0f;
  const Box box = PanelBox(local, m_uIndex, game->GetPlayerTeamIndex(game->GetLocalSlotIndex()), H);
  // The same margins as in PanelBox, given again relative to the bottom left anchor. The drawing
  // uses the box and the GUI element uses these, so the two must change together.
  SetOffset(local ? 20.0f : box.x, local ? -10.0f : -16.0f);
  SetSize(box.w, box.h);
  const int which = local ? 0 : 1;
  auto* character = dynamic_cast<Character*>(slot.GetCharacter());
  // The bars and counters show only while the character lives.
  const bool live = character && !character->IsDeleted() && !character->IsDead();
  IScreenDraw* draw = GetScreenDraw();
  if (renderer) renderer->SetForceCullMode(0);
  draw->SelectShader(true);
  if (renderer) renderer->SetBlendMode(1);
  Colour(kWhite);
  auto* player = dynamic_cast<Player*>(character);
  Inventory* inventory = player ? dynamic_cast<Inventory*>(player->GetInventory()) : nullptr;
  auto* held = character ? dynamic_cast<WeaponInstance*>(character->GetWeapon()) : nullptr;
  Weapon* current = held ? held->GetWeapon() : nullptr;
  // Weapon icons: the others first, the selected one over them.
  if (local && alive && live && inventory) {
    static const float f[3] = {0.1f, 0.225f, 0.35f};
    Weapon* slots[3];
    for (uint32_t j = 0; j < 3; ++j) slots[j] = WeaponByKey(inventory->GetSlotWeapon(int32_t(j)));
    for (int pass = 0; pass < 2; ++pass)
      for (uint32_t j = 0; j < 3; ++j) {
        Weapon* weapon = slots[j];
        // Pass 0 takes the weapons not in hand and pass 1 the one in hand. With nothing in hand,
        // current is null and pass 1 draws nothing.
        if (!weapon || (weapon == current) != (pass == 1)) continue;
        const Vector3 anchor(box.x + box.w * f[j] + 10.0f, box.y + box.h * 0.18f, 0.5f);
        DrawWeaponIcon(weapon, anchor, j, pass == 1);
      }
    draw->SelectShader(true);
    if (renderer) renderer->SetBlendMode(1);
    Colour(kWhite);
  }
  // Cuts the texture and the quad by the same share, so a bar is cropped from the right and not
  // squeezed. Half life on the local panel draws u 0 to 0.5 over 64 of 128 pixels.
  auto quad = [&](uint32_t texture, const Element& e, float widthShare = 1.0f) {
    Bind(texture);
    DrawSnappedQuadUV(0.0f, 0.0f, widthShare, 1.0f, box.x + e.x, box.y + e.y, e.w * widthShare, e.h);
  };
  quad(kPlateTexture[which], kPlate[which]);
  Bind(kPortraitTexture[which]);
  const Vector4 portrait = PortraitCell(local, slot.uCreatureType, alive);
  const Element& p = kPortrait[which];
  DrawSnappedQuadUV(portrait.x, portrait.y, portrait.z, portrait.w, box.x + p.x, box.y + p.y, p.w, p.h);
  if (alive && live) {
    // A maximum of zero gives an empty bar, and the clamp keeps health above the maximum from
    // running past the bar's end.
    const float max = character->GetMaxHealth();
    float life = max > 0.0f ? character->GetHealth() / max : 0.0f;
    life = life < 0.0f ? 0.0f : life > 1.0f ? 1.0f : life;
    quad(kLifeTexture[which], kLife[which], life);
    quad(kUltraTexture[which], kUltra[which], slot.fUltraCharge * 0.01f);
  }
  // Drawn after the bars so that its rim covers their edges; it fills the whole box.
  Bind(kFrameTexture[which]);
  const Vector4 frame = FrameCell(slot.uCreatureType, ultraReady);
  DrawSnappedQuadUV(frame.x, frame.y, frame.z, frame.w, box.x, box.y, box.w, box.h);
  if (local && alive && live) {
    if (ultraReady) {
      Application* app = Application::Get();
      const double seconds = app && app->GetTimer() ? double(app->GetTimer()->GetElapsed()) * 1e-6 : 0.0;
      const Vector4 flash = FlashCell(seconds);
      // The flash lies exactly over the local ultra bar, so this rectangle must follow kUltra[0].
      Bind(23);
      DrawSnappedQuadUV(flash.x, flash.y, flash.z, flash.w, box.x + 95.0f, box.y + 95.0f, 88.0f, 16.0f);
    }
    Font* font = m_CounterFont.Get([] { return GetMenuFont(18, 0); });
    // A current weapon implies that both held and character exist, which is why neither is tested
    // again inside.
    if (current) {
      const AmmoStock* stock = held->GetAmmoStock();
      const bool blocked = character->GetRunner().IsRunning(ACTION_BLOCKED);
      const bool maxed = character->GetRunner().IsRunning(ACTION_UNLIMITED_CLIP);
      const Counter clip = ClipCounter(stock, blocked, maxed);
      Text(font, clip.text, clip.colour, box.x + 128.0f, box.y + 66.0f);
      const Counter magazine = MagazineCounter(stock);
      Text(font, magazine.text, magazine.colour, box.x + 187.0f + MagazineShift(), box.y + 66.0f);
    }
    if (inventory && inventory->GetGrenadeCount() > 0) {
      // Counter text may have been drawn just before, so the state for textured quads is set
      // again.
      if (renderer) renderer->SetForceCullMode(0);
      draw->SelectShader(true);
      if (renderer) renderer->SetBlendMode(1);
      Colour(kWhite);
      Bind(24);
      const Vector4 g = GrenadeCell(inventory->GetGrenadeType());
      DrawSnappedQuadUV(g.x, g.y, g.z, g.w, box.x + 98.0f, box.y + 20.0f, 32.0f, 32.0f);
      char count[16];
      *std::to_chars(count, count + sizeof(count) - 1, inventory->GetGrenadeCount()).ptr = 0;
      Text(font, count, kWhite, box.x + 128.0f, box.y + 44.0f);
    }
  }
  if (!local) {
    Font* nameFont = m_NameFont.Get([] { return GetMenuFont(14, 0); });
    Text(nameFont, FittedName(slotIndex, nameFont), kWhite, box.x + 63.0f, box.y + 24.0f);
  }
  // One font holder for each panel size, because the local panel asks for size 16 and the others
  // for 12.
  Font* livesFont = m_LivesFont[which].Get([local] { return GetMenuFont(local ? 16.0f : 12.0f, 0); });
  char lives[16];
  *std::to_chars(lives, lives + sizeof(lives) - 1, int32_t(slot.uLives)).ptr = 0;
  if (livesFont) {
    // The measured width centres the number on x = 86 or 47 of the panel: a local text 20 pixels
    // wide starts at 76.
    const float width = float(livesFont->MeasureText(lives));
    Text(livesFont, lives, Vector4(1, 1, 0, 1), box.x + (local ? 86.0f : 47.0f) - width / 2.0f,
         box.y + (local ? 110.0f : 58.0f));
  }
  // Ends the override set above. The early returns come before that override, so none of them
  // leaves it on.
  if (renderer) renderer->SetForceCullMode(-1);
}

}  // namespace Corvane
