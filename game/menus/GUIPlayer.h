// One player's status panel in a match: portrait, life and ultra bars and
// lives; for the local player also the weapon icons, the ammunition counters
// and the grenades; teammates' panels show the player's name. The game GUI
// keeps four ("PlayerHud_%i") and attaches HUD k in GAME while the k-th slot of
// the local player's team is occupied. Everything is read from the game each frame.
#pragma once
#include <cstdint>
#include <string>

#include "engine/foundation/MathTypes.h"
#include "engine/ui/GUIBase.h"
#include "game/menus/GUIHelpers.h"

struct AmmoStock;
struct PeerGuid;
struct PlayerSlot;

namespace Corvane {
class PluginNode;

// The name shown on the panel of slot slotIndex.
std::string GetHudPlayerName(int32_t slotIndex);

class GUIPlayer : public GUIBase {
 public:
  GUIPlayer(uint8_t index, const char* name);
  void Render() override;
  uint8_t GetIndex() const { return m_uIndex; }

  // The k-th slot (slot order, free ones counted) of the local player's team, or -1.
  static int32_t FindTeamSlot(uint32_t k);
  // Whether panel k is shown: its slot is occupied.
  static bool IsShown(uint32_t k);

  // The panel's rectangle on a back buffer of height H (bottom-left anchored).
  struct Box {
    float x, y, w, h;
  };
  static Box PanelBox(bool local, uint32_t k, int32_t localTeamIndex, float H);

  // Texture cells (u0, v0, u1, v1).
  static Vector4 PortraitCell(bool local, uint32_t creatureType, bool alive);
  static Vector4 FrameCell(uint32_t creatureType, bool ultraReady);
  static Vector4 FlashCell(double seconds);
  static Vector4 GrenadeCell(int32_t grenadeType);

  struct Counter {
    std::string text;
    Vector4 colour;
  };
  // The clip count: stock may be null; blocked: action 22 runs; maxed: action 19 runs.
  static Counter ClipCounter(const AmmoStock* stock, bool blocked, bool maxed);
  static Counter MagazineCounter(const AmmoStock* stock);

  // The four corners of a weapon icon (triangle-strip order) around anchor,
  // for inventory slot j (0..2); the shadow's when shadow is set.
  static void WeaponIconCorners(const Vector3& anchor, uint32_t j, bool selected, bool shadow, Vector3 out[4]);
  static void DrawWeaponIcon(Corvane::PluginNode* weapon, const Vector3& anchor, uint32_t j, bool selected);

  // The name the panel showed last, cut to its width.
  const std::string& GetShownName() const { return m_sFittedName; }

 private:
  // The name cut to the panel's width for slot slotIndex: fitted again only
  // when what it is made of changes (the slot, its character, the language,
  // online the board's rows and the slot's peer), since fitting measures each
  // character; the board's name is fetched only then.
  const std::string& FittedName(int32_t slotIndex, Font* font);

  uint8_t m_uIndex = 0;
  HeldFont m_CounterFont, m_NameFont, m_LivesFont[2];
  struct NameKey {
    int32_t slot = -1;
    int32_t creatureType = -1;
    int32_t language = -2;
    const Font* font = nullptr;
    // Online: the board's revision and the slot's peer.
    bool online = false;
    uint32_t board = 0;
    uint64_t peer = 0;
    bool operator==(const NameKey& o) const {
      return slot == o.slot && creatureType == o.creatureType && language == o.language && font == o.font &&
             online == o.online && board == o.board && peer == o.peer;
    }
  };
  NameKey m_NameKey;
  std::string m_sFittedName;
};

}  // namespace Corvane
