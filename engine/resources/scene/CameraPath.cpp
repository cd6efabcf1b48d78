#include "engine/resources/CameraPath.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <utility>

#include "engine/foundation/FileAccess.h"
#include "engine/foundation/Log.h"

namespace Corvane {

namespace {

// Instances are created, advanced and deleted on the main thread only.
std::vector<CameraPathInstance*> s_aInstances;

constexpr std::string_view FPS_ENTRY = "Fps=";
constexpr std::string_view DURATION_ENTRY = "Duration=";
constexpr std::string_view KEY_TIMES_ENTRY = "action_keys_time=#keys(";
constexpr std::string_view KEY_TEXTS_ENTRY = "action_keys_value=#(";
constexpr std::string_view POSITION_ENTRY = "cam_pos=[";
constexpr std::string_view TARGET_ENTRY = "cam_target_pos=[";
constexpr std::string_view UP_ENTRY = "cam_up=[";
constexpr std::string_view FOV_ENTRY = "fov=";

uint64_t ReadPlayClock() {
  IPlayClock* clock = GetPlayClock();
  return clock ? clock->GetPlayMicroseconds() : 0;
}

// File axes to engine axes.
Vector3 FromFileAxes(float x, float y, float z) { return {-x, z, -y}; }

bool ReadPoint(const std::string& line, size_t at, Vector3& point) {
  float x = 0.0f, y = 0.0f, z = 0.0f;
  if (std::sscanf(line.c_str() + at, "%f,%f,%f", &x, &y, &z) != 3) return false;
  if (!std::isfinite(x) || !std::isfinite(y) || !std::isfinite(z)) return false;
  point = FromFileAxes(x, y, z);
  return true;
}

// The rotation that looks along forward with no roll.
Quaternion RotationFromForward(const Vector3& forward) {
  const float pitch = std::asin(Clamp(-forward.y, -1.0f, 1.0f)) * RADIANS_TO_DEGREES;
  const float yaw = std::atan2(forward.x, forward.z) * RADIANS_TO_DEGREES;
  return QuaternionNormalized(QuaternionFromEulerDegrees(pitch, yaw, 0.0f));
}

// The texts of a key text list starting at from (just after "#("): quoted
// texts separated by commas and spaces, up to ")". A quotation mark inside
// brackets of any kind belongs to the text. False when the list is cut off or
// holds something else; end receives the position after ")".
bool ParseKeyTexts(const std::string& line, size_t from, std::vector<std::string>& texts, size_t& end) {
  size_t i = from;
  const size_t n = line.size();
  for (;;) {
    while (i < n && (line[i] == ' ' || line[i] == ',')) ++i;
    if (i >= n) return false;
    if (line[i] == ')') {
      end = i + 1;
      return true;
    }
    if (line[i] != '"') return false;
    ++i;
    std::string text;
    int depth = 0;
    bool closed = false;
    for (; i < n; ++i) {
      const char c = line[i];
      if (c == '"' && depth == 0) {
        closed = true;
        ++i;
        break;
      }
      if (c == '(' || c == '[' || c == '{') ++depth;
      else if ((c == ')' || c == ']' || c == '}') && depth > 0) --depth;
      text += c;
    }
    if (!closed) return false;
    texts.push_back(std::move(text));
  }
}

// The frame numbers of a key time list in [from, to): numbers separated by
// any of ",", " ", ")" and "f". False when a piece is not a finite number.
bool ParseKeyTimes(const std::string& line, size_t from, size_t to, std::vector<double>& frames) {
  size_t i = from;
  while (i < to) {
    const size_t start = i;
    while (i < to && std::string_view(", )f").find(line[i]) == std::string_view::npos) ++i;
    if (i > start) {
      const std::string piece = line.substr(start, i - start);
      char* stop = nullptr;
      const double value = std::strtod(piece.c_str(), &stop);
      if (stop != piece.c_str() + piece.size() || !std::isfinite(value)) return false;
      frames.push_back(value);
    }
    ++i;
  }
  return true;
}

}  // namespace

bool CameraPath::LoadCameraPath(CameraPath* path, const char* name) {
  const char* shown = name ? name : "";
  if (!path || !name || !*name) {
    CV_LOG(LOG_ERROR, "CameraPath::LoadCameraPath(113)->ERROR: %s", "No camera path or file name ('%s')", shown);
    return false;
  }
  IFileAccess* files = GetFileAccess();
  std::string content;
  if (!files || !files->ReadWholeFile(name, content) || content.empty()) {
    CV_LOG(LOG_ERROR, "CameraPath::LoadCameraPath(119)->ERROR: %s", "Camera path '%s' not found or empty", shown);
    return false;
  }

  // Everything is read into locals first: a refused file leaves the path as it was.
  float fps = 0.0f;
  std::vector<double> keyFrames;
  std::vector<std::string> keyTexts;
  std::vector<CameraPathFrame> frames;
  size_t lineNumber = 0;
  size_t lineStart = 0;
  while (lineStart < content.size()) {
    size_t lineEnd = content.find('\n', lineStart);
    if (lineEnd == std::string::npos) lineEnd = content.size();
    std::string line = content.substr(lineStart, lineEnd - lineStart);
    lineStart = lineEnd + 1;
    ++lineNumber;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) continue;

    float number = 0.0f;
    if (line.starts_with(FPS_ENTRY) && std::sscanf(line.c_str(), "Fps=%f", &number) == 1) {
      fps = number;
      continue;
    }
    if (line.starts_with(DURATION_ENTRY) && std::sscanf(line.c_str(), "Duration=%f", &number) == 1) continue;

    bool parsed = true;
    // The text list is cut out of the line before the other entries are looked
    // for, so that a key's script text cannot pass for a time or a frame entry.
    std::string rest = line;
    const size_t textsAt = line.find(KEY_TEXTS_ENTRY);
    if (textsAt != std::string::npos) {
      std::vector<std::string> texts;
      size_t textsEnd = 0;
      parsed = ParseKeyTexts(line, textsAt + KEY_TEXTS_ENTRY.size(), texts, textsEnd);
      if (parsed) {
        keyTexts = std::move(texts);
        rest.replace(textsAt, textsEnd - textsAt, textsEnd - textsAt, ' ');
      }
    }
    const size_t timesAt = rest.find(KEY_TIMES_ENTRY);
    if (parsed && timesAt != std::string::npos) {
      // The list runs to the end of the line (a cut-out text list is blanks).
      std::vector<double> times;
      parsed = ParseKeyTimes(rest, timesAt + KEY_TIMES_ENTRY.size(), rest.size(), times);
      if (parsed) keyFrames = std::move(times);
    }

    if (parsed) {
      size_t at;
      CameraPathFrame* current = frames.empty() ? nullptr : &frames.back();
      Vector3 point;
      if ((at = rest.find(POSITION_ENTRY)) != std::string::npos) {
        parsed = ReadPoint(rest, at + POSITION_ENTRY.size(), point);
        if (parsed) {
          frames.emplace_back();
          frames.back().vPosition = point;
        }
      } else if ((at = rest.find(TARGET_ENTRY)) != std::string::npos) {
        parsed = ReadPoint(rest, at + TARGET_ENTRY.size(), point);
        if (parsed && current) {
          current->vForward = Vector3Normalized(point - current->vPosition);
          current->qRotation = RotationFromForward(current->vForward);
        }
      } else if ((at = rest.find(UP_ENTRY)) != std::string::npos) {
        parsed = ReadPoint(rest, at + UP_ENTRY.size(), point);
        if (parsed && current) {
          current->vUp = Vector3Normalized(point - current->vPosition);
          current->qRotation = RotationFromForward(current->vForward);
        }
      } else if ((at = rest.find(FOV_ENTRY)) != std::string::npos) {
        parsed = std::sscanf(rest.c_str() + at + FOV_ENTRY.size(), "%f", &number) == 1 && std::isfinite(number);
        if (parsed && current) current->fFov = number;
      }
    }

    if (!parsed) {
      CV_LOG(LOG_ERROR, "CameraPath::LoadCameraPath(197)->ERROR: %s", "Camera path '%s', line %zu: cannot read '%s'",
             shown, lineNumber, line.substr(0, 200).c_str());
      return false;
    }
  }

  // Times and the duration divide by the frame rate.
  if (!(fps > 0.0f) || !std::isfinite(fps)) {
    CV_LOG(LOG_ERROR, "CameraPath::LoadCameraPath(205)->ERROR: %s",
           "Camera path '%s' has no positive frame rate (Fps=)", shown);
    return false;
  }
  if (keyFrames.size() != keyTexts.size())
    CV_LOG(LOG_WARNING, "CameraPath::LoadCameraPath(210)->Warning: %s",
           "Camera path '%s' has %zu action key times and %zu texts; the unpaired ones are dropped", shown,
           keyFrames.size(), keyTexts.size());

  const size_t keyCount = std::min(keyFrames.size(), keyTexts.size());
  path->m_aActionKeys.clear();
  path->m_aActionKeys.resize(keyCount);
  for (size_t i = 0; i < keyCount; ++i) {
    path->m_aActionKeys[i].fTime = static_cast<float>(keyFrames[i] / fps);
    path->m_aActionKeys[i].sText = std::move(keyTexts[i]);
  }
  path->m_aFrames.insert(path->m_aFrames.end(), frames.begin(), frames.end());
  path->m_fDuration = static_cast<float>(path->m_aFrames.size()) / fps;
  return true;
}

CameraPathInstance* CameraPath::CreateCameraPathInstance(CameraPath* path, CameraPathEventListener* listener) {
  CameraPathInstance* instance = new CameraPathInstance;
  instance->m_pPath = path;
  instance->m_pListener = listener;
  instance->m_Frame = GetFrameAt(path, 0.0f);
  s_aInstances.push_back(instance);
  return instance;
}

CameraPathFrame CameraPath::UpdateCameraPathInstance(CameraPathInstance* instance) {
  if (!IsListed(instance)) return GetFrameAt(nullptr, 0.0f);
  const uint64_t now = ReadPlayClock();
  const float t = instance->m_fTime;
  float dt = 0.01f;
  if (t > 0.0f)
    // A clock that went back (reset) moves nothing rather than wrapping around.
    dt = now >= instance->m_uLastClock ? static_cast<float>((now - instance->m_uLastClock) * 0.000001) : 0.0f;
  instance->m_uLastClock = now;
  const float end = t + dt;

  // Keys fire in (t, end]; only the first advance also takes a key at t itself,
  // so a key on the boundary of two advances fires once.
  CameraPath* path = instance->m_pPath;
  if (instance->m_pListener && path) {
    ++instance->m_iAdvancing;
    const std::vector<CameraPathActionKey>& keys = path->m_aActionKeys;
    size_t i = 0;
    while (i < keys.size() && !(keys[i].fTime > t || (t <= 0.0f && keys[i].fTime >= t))) ++i;
    for (; i < keys.size() && keys[i].fTime <= end; ++i) {
      instance->m_pListener->OnEvent(keys[i].sText.c_str());
      if (instance->m_bDeleteRequested) break;
    }
    --instance->m_iAdvancing;
    if (instance->m_bDeleteRequested) {
      // Deleted by its listener: the path may be gone with it, so it is not read again.
      const CameraPathFrame frame = instance->m_Frame;
      if (instance->m_iAdvancing == 0) DestroyInstance(instance);
      return frame;
    }
  }
  instance->m_fTime = end;
  instance->m_Frame = GetFrameAt(path, end);
  return instance->m_Frame;
}

void CameraPath::DeleteCameraPathInstance(CameraPathInstance* instance) {
  auto it = std::find(s_aInstances.begin(), s_aInstances.end(), instance);
  if (!instance || it == s_aInstances.end()) {
    CV_LOG(LOG_ERROR, "CameraPath::DeleteCameraPathInstance(25)->ERROR: %s", "%s",
           "CAMERA DOESN'T EXISTS <------------------");
    return;
  }
  s_aInstances.erase(it);
  ReleaseInstance(instance);
}

void CameraPath::DeleteAllCameraPathInstances() {
  // Taken off the list first: a listener's destructor may delete instances too.
  std::vector<CameraPathInstance*> instances;
  instances.swap(s_aInstances);
  for (CameraPathInstance* instance : instances)
    ReleaseInstance(instance);
}

CameraPathFrame CameraPath::GetFrameAt(const CameraPath* path, float time) {
  if (!path || path->m_aFrames.empty()) {
    CameraPathFrame origin;
    origin.qRotation = QuaternionIdentity;
    return origin;
  }
  const std::vector<CameraPathFrame>& frames = path->m_aFrames;
  const double count = static_cast<double>(frames.size());
  const double u = path->m_fDuration > 0.0f ? time / static_cast<double>(path->m_fDuration) * count : -1.0;
  // Negative, NaN and times from the last frame on all give the last frame.
  if (u >= 0.0 && std::floor(u) + 1.0 < count) {
    const size_t i = static_cast<size_t>(std::floor(u));
    const float f = static_cast<float>(u - std::floor(u));
    const CameraPathFrame& a = frames[i];
    const CameraPathFrame& b = frames[i + 1];
    CameraPathFrame blend;
    blend.vPosition = Vector3Lerp(a.vPosition, b.vPosition, f);
    blend.fFov = a.fFov + (b.fFov - a.fFov) * f;
    blend.qRotation =
        QuaternionFromAxes(Vector3Lerp(a.vForward, b.vForward, f), Vector3Lerp(a.vUp, b.vUp, f));
    return blend;
  }
  return frames.back();
}

const std::vector<CameraPathInstance*>& CameraPath::GetInstances() { return s_aInstances; }

bool CameraPath::IsListed(const CameraPathInstance* instance) {
  return instance && std::find(s_aInstances.begin(), s_aInstances.end(), instance) != s_aInstances.end();
}

void CameraPath::ReleaseInstance(CameraPathInstance* instance) {
  if (instance->m_iAdvancing > 0) {
    instance->m_bDeleteRequested = true;
    return;
  }
  DestroyInstance(instance);
}

void CameraPath::DestroyInstance(CameraPathInstance* instance) {
  if (instance->m_bOwnsListener) delete instance->m_pListener;
  delete instance;
}

}  // namespace Corvane
