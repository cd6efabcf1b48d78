// The base of every game object in a level: an entity with a network id, by
// which the map's actor registry finds it, and an impact effect. A game actor
// files itself in the registry when it enters a scene and leaves it when it
// leaves the scene; Restart puts it back into its level-start state.
#pragma once
#include <atomic>
#include <cstdint>

#include "engine/foundation/ServiceSlot.h"
#include "engine/resources/ActorTable.h"
#include "engine/resources/Entity.h"

namespace Corvane {

class ICameraPlayer;
class IMapCharacter;

// Node flag of game actors: ray and grid hits go only to nodes that carry it.
constexpr uint32_t NODE_FLAG_GAME_ACTOR = 0x100;
// Node flag of the game's characters (set by the character itself): walks
// over the actor list tell characters apart without a cast.
constexpr uint32_t NODE_FLAG_CHARACTER = 0x200;

// Hit kinds of OnHit.
enum HitKind : int32_t {
  HIT_DETONATION = 0,
  HIT_SHOT = 1,
  HIT_BEAM = 2,
  HIT_MESH_BULLET = 3,
  HIT_AREA_SHOT = 4,
  HIT_RADIUS_QUERY = 5,
};

// What game actors and characters ask of the visual effects, which live
// above them; the effects library installs it at start-up.
class IGameEffects {
 public:
  virtual ~IGameEffects() = default;
  // A new effect actor made from the template behind effectTemplate (a
  // template or an instance of one), named after nameText (null: "Effect"),
  // in the current scene; null when none was made.
  virtual Entity* CreateFromTemplate(PluginNode* effectTemplate, const char* nameText) = 0;
  // The effect applies the life time on its next frame and starts.
  virtual void RequestLifeTime(Entity* effect, float seconds) = 0;
  // Ends the effect over the fade time.
  virtual void StopEffect(Entity* effect, float fadeTime) = 0;
  virtual bool IsStopping(Entity* effect) = 0;
  // The template master the effect was made from; null for other entities.
  virtual PluginNode* GetTemplateMaster(Entity* effect) = 0;
  // The master of a template or template instance; null when object is neither.
  virtual PluginNode* AsTemplateMaster(Scriptable* object) = 0;
  // Fades the effect's drawn parts to alpha.
  virtual void SetAlphaFactor(Entity* effect, float alpha) = 0;
  // An effect kept after its end stays in the scene, idle, to be restarted.
  virtual void KeepAfterEnd(Entity* effect, bool keep) = 0;
  // Starts the effect again from its beginning in place, with the life it had
  // before any stop; false when it is no effect or no longer in the scene.
  virtual bool RestartEffect(Entity* effect) = 0;
};

inline IGameEffects* GetGameEffects() { return ServiceSlot<IGameEffects>::Get(); }

class GameActor : public Entity {
  CV_CLASS(GameActor, Entity)
  CV_TYPE_NAME("GameActor")
  CV_MASTER(GameActor)

 public:
  GameActor();
  ~GameActor() override;

  const char* GetClassName() const override { return "GameActor"; }
  void RegisterProperties(const char* typeName) override;
  void onAddToScene() override;
  void onRemoveFromScene() override;

  // Back to the level-start state; the plain actor has nothing to reset.
  virtual void Restart() {}
  // Spawns the impact effect at the point with the orientation, living 1 s;
  // nothing without an impact effect.
  virtual void SpawnImpactEffect(const Vector3& position, const Quaternion& rotation);
  // Delivers a hit of a kind (HitKind) from source; 0 when the actor did not
  // take it. The plain actor takes no hit.
  virtual int32_t OnHit(int32_t kind, void* source, int32_t extra) { return 0; }
  // What the map needs of a character; null for every other actor.
  virtual IMapCharacter* AsMapCharacter() { return nullptr; }
  // What the gameplay camera reads of a player character; null for the others.
  virtual ICameraPlayer* AsCameraPlayer() { return nullptr; }
  // What the actor tables keep of the actor: its position and node flags;
  // characters add their body and team.
  virtual void FillRecord(ActorRecord* out) const;
  // Rewrites the actor's row in every table that lists it; whatever changes
  // a value FillRecord reads calls it.
  void RefreshRecords();
  void onMoved() override { RefreshRecords(); }

  int32_t GetNetworkID() const { return m_iNetworkID; }
  // A listed actor is filed again under its new id.
  void SetNetworkID(int32_t id);
  PluginNode* GetImpactEffect() const { return m_pImpactEffect; }

  // Property setters.
  void SetNetworkIDCB(const Variant* value, uint32_t element);
  // The effect is instanced into the attribute (a master first gets an instance).
  void SetImpactEffectCB(const Variant* value, uint32_t element);

 protected:
  int32_t m_iNetworkID = 0;
  PluginNode* m_pImpactEffect = nullptr;
  bool m_bRegistered = false;

 private:
  friend class ActorTable;
  static constexpr int32_t MAX_TABLES = 4;
  // The tables that list the actor and its row in each; a link is claimed
  // and changed only under its table's lock.
  struct TableLink {
    std::atomic<ActorTable*> pTable{nullptr};
    uint32_t uRow = 0;
  };
  TableLink m_aTableLinks[MAX_TABLES];
};

}  // namespace Corvane
