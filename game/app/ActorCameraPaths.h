// Cut-scene camera paths of the game: the fly-through file of a creature type
// and stage, the loaded paths kept per (type, stage), and the one playing
// instance that the ultra camera shows, filming the character that owns it.
//
// A reload of a (type, stage) whose path an instance still plays keeps the
// old path until that instance has ended; a path whose file does not read is
// not kept and not handed out.
#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/resources/CameraPath.h"

namespace Corvane {
class PluginNode;
}

class ActorCameraPaths {
 public:
  // Where the playing instance is shown: the game camera switches to the
  // ultra camera node (which plays the instance relative to the actor) and back.
  class ICameraSwitch {
   public:
    virtual ~ICameraSwitch() = default;
    virtual void ShowActorPath(Corvane::CameraPathInstance* instance, Corvane::PluginNode* actor, float blend) = 0;
    virtual void ShowDefaultCamera(float blend) = 0;
    // The ultra camera node lets go of its instance (before that is deleted).
    virtual void ClearActorPath() = 0;
  };

  static constexpr float BLEND_SECONDS = 0.2f;

  ActorCameraPaths() = default;
  ~ActorCameraPaths();
  ActorCameraPaths(const ActorCameraPaths&) = delete;
  ActorCameraPaths& operator=(const ActorCameraPaths&) = delete;

  void SetCameraSwitch(ICameraSwitch* cameras) { m_pCameras = cameras; }

  // The ".cam" file of a creature type and stage; empty when it has none.
  static std::string GetPathFile(int32_t stage, int32_t creatureType);
  static uint32_t GetKey(int32_t stage, int32_t creatureType);

  // Loads the path afresh (a cached one is dropped first); null when the type
  // has no path for the stage or its file does not read.
  Corvane::CameraPath* LoadActionCameraPath(int32_t stage, int32_t creatureType);
  // Starts (instance) or ends (null) the fly-through for actor. False for a
  // null actor, or while a playing instance belongs to an actor of a higher
  // creature type (a boss's fly-through is not cut by a player's).
  bool PlayActorCameraPath(Corvane::PluginNode* actor, Corvane::CameraPathInstance* instance);
  // Advances the playing instance when actor owns it.
  bool UpdateActorCameraPath(Corvane::PluginNode* actor);
  // Ends the playing instance (mission end): the node let go of it, deleted, nothing tracked.
  void StopPlaying();
  // Destroys every loaded path, ending the instances that still play one.
  void Clear();

  Corvane::CameraPathInstance* GetPlayingInstance() const { return m_pPlaying; }
  Corvane::PluginNode* GetTrackedActor() const { return m_pTracked; }
  Corvane::CameraPath* FindCached(int32_t stage, int32_t creatureType) const;
  size_t GetRetiredCount() const { return m_aRetired.size(); }

  // The actor's creature type (its reflected "CreatureType"; 36, none, without one).
  static int32_t GetCreatureType(const Corvane::PluginNode* actor);

 private:
  static bool IsInUse(const Corvane::CameraPath* path);
  // Frees the retired paths that no instance plays any more.
  void FreeRetired();
  // The playing instance ends without touching the camera.
  void DropPlaying();

  std::map<uint32_t, std::unique_ptr<Corvane::CameraPath>> m_aCache;
  std::vector<std::unique_ptr<Corvane::CameraPath>> m_aRetired;
  Corvane::CameraPathInstance* m_pPlaying = nullptr;
  Corvane::PluginNode* m_pTracked = nullptr;
  ICameraSwitch* m_pCameras = nullptr;
};
