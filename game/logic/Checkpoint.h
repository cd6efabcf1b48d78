// An area where players appear: at the start of a mission and when they
// respawn, the game asks for a random checkpoint that serves the current game
// mode (and, in the team modes, the player's team), then for a random point
// in it. Every checkpoint in a scene is on one list.
#pragma once
#include <cstdint>
#include <vector>

#include "game/logic/Area.h"

class Checkpoint : public Area {
  CV_CLASS(Checkpoint, Area)
  CV_TYPE_NAME("Checkpoint")
  CV_MASTER(Checkpoint)

 public:
  enum Team : int32_t { TEAM_RED = 0, TEAM_BLUE = 1 };
  static const char* const TEAM_NAMES[];

  const char* GetClassName() const override { return "Players Check Point"; }
  void RegisterProperties(const char* typeName) override;
  void onAddToScene() override;
  void onRemoveFromScene() override;

  // A random checkpoint among those whose Type has the bit of the current game
  // mode; in modes 2 and 3 also TeamID + 1 == team. Null when none.
  static Checkpoint* GetRandomCheckpoint(int32_t team);
  // The same pick for a given mode (tests; the game's mode is read otherwise).
  static Checkpoint* GetRandomCheckpoint(int32_t team, int32_t gameMode);
  // Whether this checkpoint serves the mode and team.
  bool Serves(int32_t gameMode, int32_t team) const;
  // The checkpoints in a scene, in list order (a copy taken under the lock).
  static std::vector<Checkpoint*> GetListed();

  int32_t GetModeMask() const { return m_iType; }
  int32_t GetTeamID() const { return m_iTeamID; }
  void SetModeMask(int32_t mask) { m_iType = mask; }
  void SetTeamID(int32_t team) { m_iTeamID = team; }

 private:
  int32_t m_iType = 1;
  int32_t m_iTeamID = TEAM_RED;
  bool m_bListed = false;
};

// Installs the game's checkpoint service (the game places players through it).
namespace Checkpoints {
void Install();
}
