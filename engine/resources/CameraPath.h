// Recorded camera flights for cut-scenes: the loader of ".cam" text files and a
// small player. A file lists, frame by frame, where the camera stands, where it
// looks, which way is up and its field of view, plus timed action keys whose
// texts a listener receives when playback passes them.
//
// Playback advances by the game's play clock (IPlayClock, microseconds).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "engine/foundation/Math.h"
#include "engine/resources/PlayClock.h"

namespace Corvane {

class PluginNode;

struct CameraPathFrame {
  Vector3 vPosition;
  Quaternion qRotation{0.0f, 0.0f, 0.0f, 0.0f};
  float fFov = 0.0f;
  Vector3 vForward;  // unit direction from the position to the target
  Vector3 vUp;       // unit direction from the position to the up point
};

struct CameraPathActionKey {
  float fTime = 0.0f;  // seconds
  std::string sText;
};

// Receives the texts of the action keys that playback passes. An instance
// deletes the listener it owns together with itself.
class CameraPathEventListener {
 public:
  virtual void OnEvent(const char* text) = 0;
  virtual ~CameraPathEventListener() = default;
};

class CameraPath;

// One playback of a path. Listed in the global instance list while it lives.
class CameraPathInstance {
 public:
  CameraPath* m_pPath = nullptr;  // not owned
  CameraPathEventListener* m_pListener = nullptr;
  float m_fTime = 0.0f;  // seconds played
  CameraPathFrame m_Frame;  // the frame at m_fTime
  PluginNode* m_pOwner = nullptr;  // set by the user (the game stores the character)
  uint64_t m_uLastClock = 0;  // play clock at the previous advance
  bool m_bOwnsListener = true;

 private:
  friend class CameraPath;
  // Above 0 while the instance passes keys to its listener: a deletion asked
  // for from there (a key's script ends the playback) waits for the advance to end.
  int32_t m_iAdvancing = 0;
  bool m_bDeleteRequested = false;
};

class CameraPath {
 public:
  float m_fDuration = 0.0f;  // seconds: frames / frames per second
  std::vector<CameraPathFrame> m_aFrames;
  std::vector<CameraPathActionKey> m_aActionKeys;

  // Fills path from the ".cam" file name (read through the file access).
  // False, with the path unchanged and the reason logged, when the file cannot
  // be read, is empty, has no positive "Fps=" or holds an entry that does not parse.
  static bool LoadCameraPath(CameraPath* path, const char* name);
  // A new playback at time 0, listed; owns listener (which may be null).
  static CameraPathInstance* CreateCameraPathInstance(CameraPath* path, CameraPathEventListener* listener);
  // Advances by the play clock (0.01 s on the first advance), passes the keys
  // lying in [t, t + dt] to the listener and answers the new current frame.
  // An instance that is no longer listed is left alone (the origin is answered).
  static CameraPathFrame UpdateCameraPathInstance(CameraPathInstance* instance);
  // Unlists and deletes instance (with the listener it owns); an instance
  // that is not listed is logged and left alone.
  static void DeleteCameraPathInstance(CameraPathInstance* instance);
  static void DeleteAllCameraPathInstances();
  // The frame at time seconds: frames i and i + 1 blended (rotation from the
  // blended axes, forward and up 0); from the last frame on (and for negative
  // times) the last frame as stored; no frames: the origin, identity rotation.
  static CameraPathFrame GetFrameAt(const CameraPath* path, float time);

  // The live instances, in creation order.
  static const std::vector<CameraPathInstance*>& GetInstances();
  // Whether instance is one of them (compares the pointer only: a deleted
  // instance may be asked about).
  static bool IsListed(const CameraPathInstance* instance);

 private:
  // Deletes an unlisted instance now, or after its advance when it is in one.
  static void ReleaseInstance(CameraPathInstance* instance);
  static void DestroyInstance(CameraPathInstance* instance);
};

}  // namespace Corvane
