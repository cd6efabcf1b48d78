/*
 * Lets the game handle characters through plain GameActor pointers, without knowing their classes.
 * Each call casts the actor first and does nothing, or answers false, when it is of another kind.
 * The one service object keeps no state of its own, and Install() must run before the game can
 * reach it.
 */
#include "game/characters/CharacterGameService.h"

#include "game/app/GameCharacters.h"
#include "game/characters/Character.h"
#include "game/characters/CreatureTypes.h"
#include "game/characters/Player.h"

using namespace Corvane;

namespace {

class GameCharacters final : public IGameCharacters {
 public:
  bool IsCharacter(GameActor* actor) override { return dynamic_cast<Character*>(actor) != nullptr; }

  void SetCreatureType(GameActor* actor, int32_t creatureType) override {
    // Goes through the property setter, so the type changes as if the property had been written.
    if (auto* character = dynamic_cast<Character*>(actor)) {
      const Variant value(creatureType);
      character->SetCreatureTypeCB(&value, 0);
    }
  }

  void SetYaw(GameActor* actor, float degrees) override {
    if (auto* character = dynamic_cast<Character*>(actor)) character->SetYaw(degrees);
  }

  void PauseCharacter(GameActor* actor, float seconds) override {
    auto* character = dynamic_cast<Character*>(actor);
    if (!character) return;
    Actions::ActionRunner& runner = character->GetRunner();
    runner.PauseTimer = seconds;
    character->PauseTrackedAnimations();
    runner.RepelEnabled = false;
    // With HitFactor at 0 the damage code yields no damage, so a paused character cannot be hurt
    // by hits decided here.
    runner.HitFactor = runner.TranslationFactor = runner.RotationFactor = 0.0f;
  }

  bool LinkToSpawner(GameActor* creature, GameActor* spawner) override {
    auto* character = dynamic_cast<Character*>(creature);
    auto* link = dynamic_cast<ICreatureSpawner*>(spawner);
    if (!character || !link) return false;
    link->AddCreature(character);
    return true;
  }

  bool SetPlayerInput(GameActor* actor, PlayerSlot* slot, uint8_t inputDevice) override {
    // Needs a Player; any other character is refused.
    auto* player = dynamic_cast<Player*>(actor);
    if (!player) return false;
    Player::SetInputSource(player, inputDevice);
    player->SetSlot(slot);
    return true;
  }

  const char* const* GetCreatureTypeNames() override { return CreatureTypes::NAMES; }

  bool IsLivingCreature(GameActor* actor) override {
    auto* c = dynamic_cast<Character*>(actor);
    // Players and turrets do not count, nor does a creature outside the scene or with no health
    // left.
    return c && !c->IsPlayer() && CreatureTypes::IsCreature(c->GetCreatureType()) &&
           c->GetCreatureType() != CreatureTypes::TURRET && c->IsInScene() && !c->IsDeleted() && !c->IsDead() &&
           c->GetHealth() > 0.0f;
  }
};

GameCharacters g_Service;

}  // namespace

namespace CharacterGameService {

void Install() { SetGameCharacters(&g_Service); }

}  // namespace CharacterGameService
