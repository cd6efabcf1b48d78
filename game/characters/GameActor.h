// The scene entity every object of the game's own world derives from. It
// carries the network id that names it on every peer (and keys it in the
// level map's actor registry), and the operations through which the game
// restarts an actor and delivers a hit of any kind.
#pragma once
#include <cstdint>

#include "engine/resources/Entity.h"

class GameActor : public Corvane::Entity {
  CV_CLASS(GameActor, Corvane::Entity)
  CV_TYPE_NAME("GameActor")
  CV_MASTER(GameActor)

 public:
  // Hit kinds.
  enum HitKind : int32_t {
    HIT_DETONATION = 0,
    HIT_SHOT = 1,
    HIT_BEAM = 2,
    HIT_MESH_BULLET = 3,
    HIT_AREA_SHOT = 4,
    HIT_RADIUS_QUERY = 5,
  };

  GameActor();
  ~GameActor() override;

  const char* GetClassName() const override { return "GameActor"; }
  void RegisterProperties(const char* typeName) override;

  // Back to the initial state when the level restarts.
  virtual void Restart() {}
  // 0: the hit was not taken (the sender goes on as if it struck nothing).
  virtual int32_t OnHit(int32_t kind, void* source, int32_t extra) { return 0; }

  int32_t GetNetworkID() const { return m_iNetworkID; }
  // Stores the id; a non-zero id moves the session's next free id past it.
  static void SetNetworkID(GameActor* actor, int32_t id);

 private:
  void SetNetworkIDCB(const Corvane::Variant* value, uint32_t element);

  int32_t m_iNetworkID = 0;
};
