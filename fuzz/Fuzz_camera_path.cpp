// Reads arbitrary bytes as a ".cam" camera path and, when it loads, plays it:
// frames at many times, and every action key passed by playback.
#include <cstdint>
#include <string>

#include "engine/foundation/FileAccess.h"
#include "engine/foundation/Log.h"
#include "engine/resources/CameraPath.h"

namespace {

// Serves the input under any name.
class InputFile : public Corvane::IFileAccess {
 public:
  bool ReadWholeFile(const char* name, std::string& out) override {
    out = m_sData;
    return true;
  }
  bool WriteWholeFile(const char* name, const std::string& data) override { return false; }
  std::string m_sData;
};

// Reads every key text it is given.
class Listener : public Corvane::CameraPathEventListener {
 public:
  void OnEvent(const char* text) override {
    while (text && *text) m_uSum += static_cast<unsigned char>(*text++);
  }
  uint32_t m_uSum = 0;
};

// Moves 40 ms on at every reading.
class Clock : public Corvane::IPlayClock {
 public:
  uint64_t GetPlayMicroseconds() override { return m_uNow += 40000; }
  uint64_t m_uNow = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool s_bQuiet = (Corvane::SetLogThreshold(Corvane::LOG_FATAL_ERROR + 1), true);
  (void)s_bQuiet;
  static InputFile* s_pFile = new InputFile();
  static Clock* s_pClock = new Clock();
  Corvane::SetFileAccess(s_pFile);
  Corvane::SetPlayClock(s_pClock);
  s_pFile->m_sData.assign(reinterpret_cast<const char*>(data), size);
  Corvane::CameraPath path;
  if (!Corvane::CameraPath::LoadCameraPath(&path, "cam/fuzz.cam")) return 0;
  for (float t : {-1.0f, 0.0f, 0.01f, 0.5f, path.m_fDuration * 0.5f, path.m_fDuration, path.m_fDuration + 1.0f})
    Corvane::CameraPath::GetFrameAt(&path, t);
  Corvane::CameraPathInstance* instance = Corvane::CameraPath::CreateCameraPathInstance(&path, new Listener());
  for (int i = 0; i < 8; ++i) Corvane::CameraPath::UpdateCameraPathInstance(instance);
  Corvane::CameraPath::DeleteAllCameraPathInstances();
  return 0;
}
