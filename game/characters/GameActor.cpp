/*
 * Publishes an actor's network id as a property and sends property writes and code assignments
 * through the same static setter, so the session learns of both.
 */
#include "game/characters/GameActor.h"

#include "game/app/NetworkSession.h"

using namespace Corvane;

GameActor::GameActor() = default;
GameActor::~GameActor() = default;

void GameActor::RegisterProperties(const char* typeName) {
  Entity::RegisterProperties(typeName);
  RegisterProperty(typeName, PropertyInfo(PT_INT, "NetworkID", CV_OFFSET(m_iNetworkID), 1,
                                          MakeSetter(&GameActor::SetNetworkIDCB)));
  // Set directly: the default id has nothing to tell the session.
  m_iNetworkID = 0;
}

void GameActor::SetNetworkID(GameActor* actor, int32_t id) {
  if (!actor) return;
  actor->m_iNetworkID = id;
  RaiseNetworkID(id);
}

void GameActor::SetNetworkIDCB(const Variant* value, uint32_t) { SetNetworkID(this, value->ToInt()); }
