// What a scene needs of physics, which lives above it: clearing a scene takes
// every object out of the physics worlds. The physics manager installs itself
// as the host when it is made.
#pragma once
#include "engine/foundation/ServiceSlot.h"

namespace Corvane {

class PluginNode;

class IScenePhysicsHost {
 public:
  virtual ~IScenePhysicsHost() = default;
  virtual void RemoveAllObjects() = 0;
  // The host's own node, and its "Enabled" property read without a lookup by name.
  virtual const PluginNode* GetHostNode() const { return nullptr; }
  virtual bool GetHostEnabled() const { return false; }
};

inline IScenePhysicsHost* GetScenePhysicsHost() { return ServiceSlot<IScenePhysicsHost>::Get(); }
inline void SetScenePhysicsHost(IScenePhysicsHost* host) { ServiceSlot<IScenePhysicsHost>::Set(host); }

}  // namespace Corvane
