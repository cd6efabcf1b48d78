// A map actor with a trigger sphere that sends the player characters walking
// into it to the teleporter named as its destination (their teleport action,
// with the landing point). Both ends remember a sent character until it has
// been inside their sphere and left it, so nobody is thrown straight back.
#pragma once
#include <cstdint>
#include <vector>

#include "game/mapobjects/MapActor.h"

class Teleporter : public MapActor {
  CV_CLASS(Teleporter, MapActor)
  CV_TYPE_NAME("Teleporter")
  CV_MASTER(Teleporter)

 public:
  static constexpr int32_t ACTION_TELEPORT = 26;

  struct Visit {
    int32_t iNetworkId = 0;
    bool bSeenInside = false;
  };

  const char* GetClassName() const override { return "Teleporter"; }
  void RegisterProperties(const char* typeName) override;
  void UpdateLogic() override;
  void Restart() override;

  // Sends the player characters inside the sphere.
  void Step();
  void ApplyInitialState();
  Visit* FindVisit(int32_t networkId);
  bool HasVisit(int32_t networkId) { return FindVisit(networkId) != nullptr; }
  void AddVisit(int32_t networkId);
  // The destination teleporter, found by name; null when there is none.
  Teleporter* GetDestination() const;
  bool IsEnabled() const { return m_bEnabled; }

  void SetEnabledCB(const Corvane::Variant* value, uint32_t element);
  void SetDestinationCB(const Corvane::Variant* value, uint32_t element);

 private:
  float m_fRadius = 1.5f;
  bool m_bInitialState = false;
  bool m_bEnabled = false;
  Corvane::String m_sDestination;
  std::vector<Visit> m_aVisits;
};
