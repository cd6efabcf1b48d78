/*
 * Credits a kill to a slot when its character is the local player's, and times it against the last
 * one to build the combo.
 */
#include "game/app/PlayerSlot.h"

#include "engine/resources/GameActor.h"
#include "game/app/Game.h"

using namespace Corvane;

void PlayerSlot::AddKill() {
  Game* game = Game::Get();
  auto* character = dynamic_cast<GameActor*>(GetCharacter());
  if (!game || !character || character->GetNetworkID() != game->GetLocalPlayerId()) return;
  const bool first = iKills == 0;
  ++iKills;
  const uint64_t now = game->GetPlayMicroseconds();
  // Microseconds to seconds: 1500000 becomes 1.5.
  if (static_cast<double>(now - uLastKillTime) * 1e-6 <= game->GetKillComboTime()) ++iCombo;
  uLastKillTime = now;
  iShownCombo = iCombo;
  if (first) uFirstKillTime = now;
}
