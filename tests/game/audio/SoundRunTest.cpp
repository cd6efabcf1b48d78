// Sounds in the program as wyx wires it, on the demo data: the game's back
// end in the "SoundManager" place, the list's categories, the setters from
// Lua, a run without an output device (silent, one log line), and plays on a
// loopback device rendered by the test: parked until loaded, the music's
// category volume in decibels, a shot placed by the camera's listener.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <iterator>

#include "AudioLoopback.h"
#include "SoundProgramRun.h"
#include "engine/foundation/Application.h"
#include "engine/foundation/LogCapture.h"
#include "engine/resources/ResourceLoader.h"
#include "game/audio/SoundPA.h"
#include "game/audio/paudio/PAudio.h"

using namespace Corvane;

namespace {

using AudioTest::RunFor;

SoundPA* FindSound(const char* name) {
  SoundManager* manager = SoundManager::Get();
  return dynamic_cast<SoundPA*>(manager ? manager->Find(name) : nullptr);
}

// The manager's device, or null while there is none.
PAudio::IDevice* RunningDevice() {
  SoundManagerPA* manager = SoundManagerPA::Get();
  return manager ? manager->GetDevice() : nullptr;
}

// No output device, also on a machine that has one: OpenAL Soft is given a
// driver list that names none of its back ends.
struct NoAudioEnvironment {
  NoAudioEnvironment() {
    unsetenv("ALSOFT_CONF");
    setenv("ALSOFT_DRIVERS", "no-such-driver", 1);
  }
  ~NoAudioEnvironment() { unsetenv("ALSOFT_DRIVERS"); }
};

TEST(SoundRun, WithoutADeviceTheProgramRunsSilentAfterOneLine) {
  NoAudioEnvironment quiet;
  Corvane::Test::ScopedLogThreshold warnings(LOG_INFO);
  Corvane::Test::ScopedLogCapture log;
  bool checked = false, played = false;
  int32_t musicCategory = -1, voiceCategory = -1, shotCategory = -1;
  float mainVolume = 0.0f, musicVolume = 0.0f;
  const char* className = "";
  RunFor(
      [&]() {
        SoundManagerPA* manager = SoundManagerPA::Get();
        if (!manager) return false;
        className = manager->GetClassName();
        SoundPA* shot = FindSound("Demo/Shot");
        SoundPA* music = FindSound("audio/music/00_menus_RUN_LOW.ogg");
        SoundPA* voice = FindSound("audio/characters/players/english/dialog.ogg");
        if (!shot || !music || !voice) return false;
        if (!played) {
          musicCategory = music->GetCategory();
          voiceCategory = voice->GetCategory();
          shotCategory = shot->GetCategory();
          CorvaneTest::RunLine("gSoundManager.MainVolume = 250000");
          CorvaneTest::RunLine("gSoundManager.Volume[1] = 0.25");
          mainVolume = manager->GetMainVolume();
          musicVolume = manager->GetVolume(1);
          shot->Play3D(Vector3(1.0f, 0.0f, 0.0f), false);
          played = true;
          return true;
        }
        // The shot loads and is replayed, on no voice.
        if (!shot->IsLoaded()) return true;
        EXPECT_EQ(manager->GetDevice(), nullptr);
        EXPECT_TRUE(shot->GetVoices().empty());
        EXPECT_FALSE(shot->IsSoundPlaying());
        EXPECT_NEAR(shot->GetLength(), 0.2f, 1e-4f) << "the list's length, or the file's";
        checked = true;
        return false;
      },
      "the shot's load");
  EXPECT_STREQ(className, "SoundManagerPA");
  ASSERT_TRUE(checked);
  EXPECT_EQ(musicCategory, 1) << "\"Music\" by name in the list";
  EXPECT_EQ(voiceCategory, 2);
  EXPECT_EQ(shotCategory, 0);
  EXPECT_FLOAT_EQ(mainVolume, 100000.0f);
  EXPECT_FLOAT_EQ(musicVolume, 0.25f);
  EXPECT_EQ(log.CountContaining("No sound:"), 1u);
}

// The device the program's manager makes is a loopback device that the test
// renders; the audio thread's passes are the test's.
struct LoopbackProgram {
  LoopbackProgram() {
    SoundManagerPA::SetDeviceMaker(&AudioTest::MakeLoopbackDevice);
    SoundManagerPA::SetRunAudioThread(false);
  }
  ~LoopbackProgram() {
    SoundManagerPA::SetDeviceMaker(nullptr);
    SoundManagerPA::SetRunAudioThread(true);
  }
  static std::vector<float> Render(double seconds) {
    return AudioTest::RenderWithPasses(AudioTest::ProgramLoop(), seconds, [] {
      if (SoundManagerPA* manager = SoundManagerPA::Get())
        if (manager->GetDevice()) manager->GetDevice()->UpdateStreams();
    });
  }
};

TEST(SoundRun, MusicByCategoryVolumeAndAShotOnTheLoopbackDevice) {
  LoopbackProgram program;
  int stage = 0;
  double fullRms = 0.0, quarterRms = 0.0, shotRms = 0.0;
  bool parkedSilently = false;
  RunFor(
      [&]() {
        SoundManagerPA* manager = SoundManagerPA::Get();
        SoundPA* music = FindSound("audio/music/00_menus_RUN_LOW.ogg");
        SoundPA* shot = FindSound("Demo/Shot");
        if (!manager || !manager->GetDevice() || !music || !shot) return false;
        switch (stage) {
          case 0:
            // Not loaded yet: the play waits for the load.
            music->Play(true);
            parkedSilently = music->GetVoices().empty();
            stage = 1;
            return true;
          case 1:
            if (music->GetVoices().empty()) return true;
            fullRms = AudioTest::Rms(LoopbackProgram::Render(1.0), 0);
            music->Stop();
            CorvaneTest::RunLine("gSoundManager.Volume[1] = 0.25");
            music->Play(true);
            quarterRms = AudioTest::Rms(LoopbackProgram::Render(1.0), 0);
            music->Stop();
            shot->Play(false);
            stage = 2;
            return true;
          case 2:
            if (shot->GetVoices().empty()) return true;
            shotRms = AudioTest::Rms(LoopbackProgram::Render(0.2), 0);
            return false;
        }
        return false;
      },
      "the demo music's and the shot's loads");
  EXPECT_TRUE(parkedSilently);
  ASSERT_GT(fullRms, 0.01);
  EXPECT_NEAR(20.0 * std::log10(quarterRms / fullRms), -12.04, 1.0) << "Volume[1] 0.25 lowers the music by 12 dB";
  EXPECT_GT(shotRms, 0.01) << "the demo shot is a burst";
}

TEST(SoundRun, TimeFactorZeroSilencesAndInstancesPauseResumeAndStopInOneFrame) {
  LoopbackProgram program;
  int stage = 0;
  int32_t voice = -1;
  double pausedRms = -1.0, resumedRms = -1.0;
  bool pausedAtNextFrame = false, resumed = false, stoppedSameFrame = false;
  bool instancePaused = false, instanceResumedSameVoice = false, instanceStopped = false;
  RunFor(
      [&]() {
        PAudio::IDevice* device = RunningDevice();
        SoundPA* shot = FindSound("Demo/Shot");
        Application* app = Application::Get();
        if (!device || !shot || !app) return false;
        switch (stage) {
          case 0:
            shot->Play(true);
            stage = 1;
            return true;
          case 1:
            if (shot->GetVoices().empty()) return true;
            voice = shot->GetVoices().front();
            app->SetTimeFactor(0.0f);
            stage = 2;
            return true;
          case 2:
            // The manager's Update of this frame noticed the time factor.
            pausedAtNextFrame = device->IsPaused(voice);
            pausedRms = AudioTest::Rms(LoopbackProgram::Render(0.1), 0);
            app->SetTimeFactor(1.0f);
            stage = 3;
            return true;
          case 3: {
            resumed = !device->IsPaused(voice) && device->IsPlaying(voice);
            resumedRms = AudioTest::Rms(LoopbackProgram::Render(0.1), 0);
            // Played and stopped in one frame: the new voice stops too.
            shot->Play(false);
            shot->Stop();
            stoppedSameFrame = shot->GetVoices().empty() && !device->IsPlaying(voice);
            // An instance, paused, resumed on its voice and stopped, in one frame.
            auto* instance = dynamic_cast<SoundInstancePA*>(shot->AcquireInstance());
            if (!instance) return false;
            instance->Play(true);
            const int32_t own = instance->GetVoice();
            instance->Pause();
            instancePaused = own != -1 && device->IsPaused(own) && instance->IsPlaying();
            instance->Play(true);
            instanceResumedSameVoice = instance->GetVoice() == own && !device->IsPaused(own);
            instance->Stop(0.0f);
            instanceStopped = !instance->IsPlaying() && !device->IsPlaying(own);
            shot->ReleaseInstance(instance);
            return false;
          }
        }
        return false;
      },
      "the shot's load");
  if (Application* app = Application::Get()) app->SetTimeFactor(1.0f);
  EXPECT_TRUE(pausedAtNextFrame);
  EXPECT_LT(pausedRms, 1e-4) << "time factor 0: silence";
  EXPECT_TRUE(resumed);
  EXPECT_GT(resumedRms, 0.01);
  EXPECT_TRUE(stoppedSameFrame);
  EXPECT_TRUE(instancePaused);
  EXPECT_TRUE(instanceResumedSameVoice);
  EXPECT_TRUE(instanceStopped);
}


// Three placed plays while the sound loads: one voice, at the last place. A
// play while the time factor is 0 starts paused and goes on with the others.
TEST(SoundRun, PlaysParkedDuringTheLoadAndPlaysWhileTheTimeFactorIsZero) {
  LoopbackProgram program;
  int stage = 0;
  size_t parkedVoices = 0;
  double left = 0.0, right = 0.0, pausedRms = -1.0, resumedRms = -1.0;
  int32_t voice = -1;
  bool startedPaused = false, resumed = false, loadedBeforePlays = true;
  RunFor(
      [&]() {
        PAudio::IDevice* device = RunningDevice();
        SoundPA* shot = FindSound("Demo/Shot");
        Application* app = Application::Get();
        if (!device || !shot || !app) return false;
        switch (stage) {
          case 0: {
            // The loader is held while the three requests are made: an idle
            // loader thread takes the first play's load at once, and a short
            // sound could otherwise be loaded before the last request.
            ResourceLoader* loader = ResourceLoader::Get();
            if (loader) loader->PauseThreads();
            loadedBeforePlays = shot->IsLoaded();
            // The listener is at the origin facing -z: left, ahead, right.
            shot->Play3D(Vector3(-30.0f, 0.0f, 0.0f), false);
            shot->Play3D(Vector3(0.0f, 0.0f, -30.0f), false);
            shot->Play3D(Vector3(30.0f, 0.0f, 0.0f), false);
            if (loader) loader->ResumeThreads();
            stage = 1;
            return true;
          }
          case 1: {
            if (shot->GetVoices().empty()) return true;
            parkedVoices = shot->GetVoices().size();
            const std::vector<float> out = LoopbackProgram::Render(0.5);
            left = AudioTest::Rms(out, 0);
            right = AudioTest::Rms(out, 1);
            app->SetTimeFactor(0.0f);
            stage = 2;
            return true;
          }
          case 2: {
            // The manager's Update of this frame took the time factor 0.
            shot->Play(false);
            const std::vector<int32_t> voices = shot->GetVoices();
            voice = voices.empty() ? -1 : voices.back();
            startedPaused = voice != -1 && device->IsPaused(voice);
            pausedRms = AudioTest::Rms(LoopbackProgram::Render(0.1), 0);
            app->SetTimeFactor(1.0f);
            stage = 3;
            return true;
          }
          case 3:
            resumed = device->IsPlaying(voice) && !device->IsPaused(voice);
            resumedRms = AudioTest::Rms(LoopbackProgram::Render(0.1), 0);
            return false;
        }
        return false;
      },
      "the shot's load");
  if (Application* app = Application::Get()) app->SetTimeFactor(1.0f);
  ASSERT_EQ(stage, 3);
  EXPECT_FALSE(loadedBeforePlays) << "the plays are made while the shot loads";
  EXPECT_EQ(parkedVoices, 1u) << "the last request made during the load survives";
  EXPECT_GT(right, 1e-4);
  EXPECT_GT(right, 4.0 * left) << "at the last place, right of the listener";
  EXPECT_TRUE(startedPaused);
  EXPECT_LT(pausedRms, 1e-4);
  EXPECT_TRUE(resumed);
  EXPECT_GT(resumedRms, 1e-3);
}

// RMS of the difference of two renders, over the shorter.
double DifferenceRms(const std::vector<float>& a, const std::vector<float>& b) {
  const size_t n = std::min(a.size(), b.size());
  double sum = 0.0;
  for (size_t i = 0; i < n; ++i) sum += (a[i] - b[i]) * (a[i] - b[i]);
  return n ? std::sqrt(sum / static_cast<double>(n)) : 0.0;
}

// Started in the frame the game pauses, before the manager's Update has seen
// the time factor 0: nothing of the voice is mixed until the game goes on,
// and then it plays from its first sample, as a play made while running does.
TEST(SoundRun, AVoiceStartedInTheFrameTheGamePausesIsSilentUntilTheUnpause) {
  LoopbackProgram program;
  struct Case {
    const char* name;
    const char* sound;
    int how;  // 0 Play, 1 Play3D, 2 an instance's Play
  };
  const Case cases[] = {
      {"plain", "Demo/Shot", 0},
      {"placed", "Demo/Shot", 1},
      {"instance", "Demo/Impact", 2},
      {"streamed", "audio/music/00_menus_RUN_LOW.ogg", 0},
  };
  struct Seen {
    bool startedPaused = false;
    double pausedPeak = 1.0, referenceRms = 0.0, differenceRms = 1.0;
  };
  Seen seen[std::size(cases)];
  size_t index = 0;
  int stage = 0;
  SoundInstancePA* instance = nullptr;
  std::vector<float> reference;
  auto peak = [](const std::vector<float>& out) {
    float most = 0.0f;
    for (float v : out) most = std::max(most, std::fabs(v));
    return static_cast<double>(most);
  };
  RunFor(
      [&]() {
        PAudio::IDevice* device = RunningDevice();
        Application* app = Application::Get();
        if (!device || !app) return false;
        if (index == std::size(cases)) return false;
        const Case& c = cases[index];
        SoundPA* sound = FindSound(c.sound);
        if (!sound) return false;
        auto start = [&]() {
          const Vector3 ahead(0.0f, 0.0f, -3.0f);
          if (c.how == 0) sound->Play(false);
          if (c.how == 1) sound->Play3D(ahead, false);
          if (c.how == 2) {
            if (!instance) instance = dynamic_cast<SoundInstancePA*>(sound->AcquireInstance());
            if (!instance) return int32_t(-1);
            instance->SetPos(ahead);
            instance->Play(false);
            return instance->GetVoice();
          }
          const std::vector<int32_t> voices = sound->GetVoices();
          return voices.empty() ? int32_t(-1) : voices.back();
        };
        switch (stage) {
          case 0:
            // Loaded first: the play parks until then.
            sound->Play(false);
            stage = 1;
            return true;
          case 1: {
            if (sound->GetVoices().empty()) return true;
            sound->Stop();
            // The reference: the same play while the game runs.
            if (start() == -1) return false;
            reference = LoopbackProgram::Render(0.4);
            sound->Stop();
            // The game pauses and the play comes in the same frame.
            app->SetTimeFactor(0.0f);
            const int32_t voice = start();
            seen[index].startedPaused = voice != -1 && device->IsPaused(voice);
            seen[index].pausedPeak = peak(LoopbackProgram::Render(0.1));
            stage = 2;
            return true;
          }
          case 2:
            // The manager's Update has seen the pause.
            seen[index].pausedPeak = std::max(seen[index].pausedPeak, peak(LoopbackProgram::Render(0.1)));
            app->SetTimeFactor(1.0f);
            stage = 3;
            return true;
          case 3: {
            const std::vector<float> resumed = LoopbackProgram::Render(0.4);
            seen[index].referenceRms = AudioTest::Rms(reference, 0) + AudioTest::Rms(reference, 1);
            seen[index].differenceRms = DifferenceRms(resumed, reference);
            sound->Stop();
            if (instance) sound->ReleaseInstance(instance);
            instance = nullptr;
            ++index;
            stage = 0;
            return true;
          }
        }
        return false;
      },
      "the sounds' loads", 120);
  if (Application* app = Application::Get()) app->SetTimeFactor(1.0f);
  ASSERT_EQ(index, std::size(cases));
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].name);
    EXPECT_TRUE(seen[i].startedPaused);
    EXPECT_LT(seen[i].pausedPeak, 1e-4) << "nothing mixed while the game is paused";
    ASSERT_GT(seen[i].referenceRms, 1e-3);
    EXPECT_LT(seen[i].differenceRms, 0.1 * seen[i].referenceRms) << "played from its first sample after the unpause";
  }
}

// A voice that played out goes to the next play at once, here of another
// sound, before its old holder's Update: the old holder neither keeps it nor
// stops it, and its instance does not move it.
TEST(SoundRun, AVoiceTakenOverByAnotherSoundIsLeftToIt) {
  LoopbackProgram program;
  int stage = 0;
  int32_t impactVoice = -1, shotVoice = -1;
  SoundInstancePA* instance = nullptr;
  bool sameVoice = false, shotPlaysAfterStop = false, instanceLetGo = false, impactLetGo = false;
  double shotLeft = 0.0, shotRight = 0.0;
  RunFor(
      [&]() {
        PAudio::IDevice* device = RunningDevice();
        SoundPA* impact = FindSound("Demo/Impact");
        SoundPA* shot = FindSound("Demo/Shot");
        if (!device || !impact || !shot) return false;
        switch (stage) {
          case 0:
            // Both loaded and played out first, so no voice is busy.
            impact->Play(false);
            shot->Play(false);
            stage = 1;
            return true;
          case 1:
            if (impact->GetVoices().empty() || shot->GetVoices().empty()) return true;
            LoopbackProgram::Render(2.0);
            stage = 2;
            return true;
          case 2:
            if (!impact->GetVoices().empty() || !shot->GetVoices().empty()) return true;
            instance = dynamic_cast<SoundInstancePA*>(impact->AcquireInstance());
            if (!instance) return false;
            instance->SetPos(Vector3(-20.0f, 0.0f, 0.0f));
            instance->Play(false);
            impactVoice = instance->GetVoice();
            stage = 3;
            return true;
          case 3: {
            // The impact plays out; in the same frame the shot takes its voice.
            LoopbackProgram::Render(2.0);
            shot->Play3D(Vector3(30.0f, 0.0f, 0.0f), false);
            const std::vector<int32_t> voices = shot->GetVoices();
            shotVoice = voices.empty() ? -1 : voices.front();
            sameVoice = shotVoice != -1 && shotVoice == impactVoice;
            instanceLetGo = !instance->IsPlaying();
            stage = 4;
            return true;
          }
          case 4: {
            // A frame later the impact's Update and its instance's have left
            // the voice where the shot put it; then the impact stops.
            impactLetGo = impact->GetVoices().empty() && !instance->IsPlaying();
            const std::vector<float> out = LoopbackProgram::Render(0.1);
            shotRight = AudioTest::Rms(out, 1);
            shotLeft = AudioTest::Rms(out, 0);
            impact->Stop();
            shotPlaysAfterStop = device->IsPlaying(shotVoice);
            impact->ReleaseInstance(instance);
            return false;
          }
        }
        return false;
      },
      "the demo impact's and shot's loads");
  ASSERT_EQ(stage, 4);
  ASSERT_TRUE(sameVoice) << "the impact's voice " << impactVoice << ", the shot's " << shotVoice;
  EXPECT_TRUE(instanceLetGo) << "the instance's voice is the shot's now";
  EXPECT_TRUE(shotPlaysAfterStop) << "stopping the impact leaves the shot playing";
  EXPECT_TRUE(impactLetGo);
  // The listener is at the origin facing -z: the shot, 30 m along +x, is on its right.
  EXPECT_GT(shotRight, 1e-4) << "the shot is heard";
  EXPECT_GT(shotRight, 4.0 * shotLeft) << "the shot stays where it was played, right of the listener";
}

}  // namespace
