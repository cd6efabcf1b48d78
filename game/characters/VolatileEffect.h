// What a character reads of a volatile map object standing on the map: the
// map objects' volume class implements it, the characters walk the map's
// list each frame and feel the ones that have started.
#pragma once
#include <cstdint>

class IVolatileEffect {
 public:
  virtual ~IVolatileEffect() = default;
  virtual bool IsStarted() const = 0;
  // 1 Fire, 2 Freeze, 3 Radiate, 4 Gravity hole; others do nothing to characters.
  virtual int32_t GetGameplayEffect() const = 0;
  // 0 enemies of the owner, 1 everybody, 2 the owner's side.
  virtual int32_t GetFireConfiguration() const = 0;
  virtual float GetRange() const = 0;
  virtual float GetLifeTime() const = 0;
  virtual float GetDamage() const = 0;
  virtual float GetBodyHeat() const = 0;
  virtual int32_t GetOwnerId() const = 0;
};
