// The game's scene: loading a level restarts the numbering of network ids and
// opens a new game session; saving renumbers the level's game actors 1, 2, 3,
// ... so the file carries compact, unique ids, and then restarts the level.
#pragma once
#include <vector>

#include "engine/resources/Scene.h"

class SceneTalvor : public Corvane::Scene {
  CV_CLASS(SceneTalvor, Corvane::Scene)
  CV_MASTER(SceneTalvor)

 public:
  const char* GetClassName() const override { return "SceneTalvor"; }
  void Load(const char* name, bool immediate) override;
  bool Save(const char* name) override;
};
