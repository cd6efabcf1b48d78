// What the grenade, death and ultra actions ask of a player: its grenades,
// its revenge explosion and its slot's ultra charge.
#include "game/app/Game.h"
#include "game/app/PlayerSlot.h"
#include "game/characters/Player.h"
#include "game/characters/actions/CombatOwner.h"

using namespace Corvane;

bool Player::CombatTakeGrenade() {
  Actions::IActionWeapons* weapons = Actions::GetActionWeapons();
  return weapons && m_pGrenade && m_pInventory && weapons->TakeGrenade(m_pGrenade, m_pInventory);
}

void Player::CombatRevengeExplosion() {
  Actions::IActionWeapons* weapons = Actions::GetActionWeapons();
  // Owned by the player's network id, as every other shot: its kills are the player's.
  if (weapons) weapons->RevengeExplosion(this, m_vPos, GetNetworkID());
}

void Player::CombatEndUltra() {
  if (m_pSlot) m_pSlot->fUltraCharge = 0.0f;
}
