// Both sound back ends on one table of loopback renders: the game's over the
// device layer and the engine's own over OpenAL (filed over the game's for
// its run). Each runs in the program as wyx wires it, with -nogame on a data
// folder of test sounds; the device is a loopback device the test renders,
// and the passes that refill the streams are the test's.
#include <gtest/gtest.h>
#include <zip.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <functional>
#include <fstream>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "AudioLoopback.h"
#include "SoundProgramRun.h"
#include "engine/audio/SoundAL.h"
#include "engine/foundation/Application.h"
#include "engine/foundation/LogCapture.h"
#include "engine/foundation/Registration.h"
#include "engine/foundation/Variant.h"
#include "game/audio/SoundPA.h"
#include "game/audio/paudio/PAudio.h"

using namespace Corvane;

namespace {

using namespace AudioTest;

// The program's list, then the engine's back end in the "SoundManager" place again.
void RegisterWithTheEngineBackEnd(Plugins* root) {
  // Has to come first: the engine's back end is filed over an entry this list makes, so with the
  // two calls swapped the game's would hold the place.
  RegisterGamePlugins(root);
  RegisterPlugin<SoundManagerAL>(root);
}

// What the cases need to know of a back end, so that one table runs against both. The members are
// plain function pointers, so the lambdas below capture nothing and reach their manager through
// its static Get().
struct BackEnd {
  const char* name;
  const char* className;
  // Both the count of voices expected after too many plays and the expected loudness ratio of all
  // of them to one.
  size_t voices;  // voices sounding at once
  void (*registerPlugins)(Plugins*);
  // The next device is a loopback one and no thread refills the streams (on), and back.
  void (*useLoopback)(bool on);
  // Called after each 10 ms block of a render. With no stream thread running, nothing else in
  // these tests refills a stream's buffers.
  void (*streamPass)();
  // Voices of the sound whose sources play.
  size_t (*sounding)(Sound*);
};

const BackEnd kGameBackEnd = {
    "game", "SoundManagerPA", SoundManagerPA::MAX_VOICES, nullptr,
    [](bool on) {
      // Both settings are static, so they can be made before the program has built its manager.
      SoundManagerPA::SetDeviceMaker(on ? &MakeLoopbackDevice : nullptr);
      SoundManagerPA::SetRunAudioThread(!on);
    },
    [] {
      if (SoundManagerPA* manager = SoundManagerPA::Get())
        if (manager->GetDevice()) manager->GetDevice()->UpdateStreams();
    },
    [](Sound* sound) -> size_t {
      auto* pa = dynamic_cast<SoundPA*>(sound);
      SoundManagerPA* manager = SoundManagerPA::Get();
      if (!pa || !manager || !manager->GetDevice()) return 0;
      size_t count = 0;
      // The device layer still calls a paused voice playing, so the pause is asked for separately;
      // otherwise a paused voice would count as sounding.
      for (int32_t voice : pa->GetVoices())
        if (manager->GetDevice()->IsPlaying(voice) && !manager->GetDevice()->IsPaused(voice)) ++count;
      return count;
    }};

// One voice fewer than there are sources: a handle whose source slot is 0 is not counted below.
const BackEnd kEngineBackEnd = {
    "engine", "SoundManagerAL", SoundManagerAL::SOURCE_COUNT - 1, &RegisterWithTheEngineBackEnd,
    [](bool on) {
      if (on) {
        // The same device and context go to the manager and into ProgramLoop(), so what
        // Table::Render pulls out is what the manager's sources play into.
        ProgramLoop() = Loopback::Open();
        SoundManagerAL::SetDevice(ProgramLoop().device, ProgramLoop().context);
      } else {
        SoundManagerAL::SetDevice(nullptr, nullptr);
      }
      SoundManagerAL::SetRunStreamThread(!on);
    },
    [] {
      if (SoundManagerAL* manager = SoundManagerAL::Get()) manager->RefillStreams();
    },
    [](Sound* sound) -> size_t {
      auto* al = dynamic_cast<SoundAL*>(sound);
      SoundManagerAL* manager = SoundManagerAL::Get();
      if (!al || !manager) return 0;
      // A stream's handle is kept apart from the voices of a sound held whole, so both are
      // gathered; handle 0 means no stream. A paused source's state is not AL_PLAYING, which
      // leaves it out of the count.
      std::vector<int32_t> handles = al->GetVoices();
      if (al->GetStreamHandle()) handles.push_back(al->GetStreamHandle());
      size_t count = 0;
      for (int32_t handle : handles)
        if (manager->GetSourceSlot(handle) != 0 && manager->GetHandleState(handle) == AL_PLAYING) ++count;
      return count;
    }};

// The test sounds: name, frequency, seconds, channels, amplitude. The stereo
// ones of 6.5 s and more stream in both back ends (above 0x100000 bytes).
struct TestSound {
  const char* name;
  float hz;
  float seconds;
  int channels;
  float amplitude;
};
const std::vector<TestSound>& Sounds() {
  // Sizes are those of 16-bit samples: loop.ogg is 6.5 * 44100 * 2 channels * 2 bytes = 1146600,
  // just above the limit of 1048576, while a440.ogg is 176400 and is held whole. Shortening a
  // stereo sound below about 5.95 s would quietly stop it testing streams.
  static const std::vector<TestSound> sounds = {
      {"a440.ogg", 440.0f, 2.0f, 1, 0.5f},
      {"quiet.ogg", 440.0f, 0.5f, 1, 0.01f},
      {"mono500.ogg", 500.0f, 1.0f, 1, 0.5f},
      {"long.ogg", 300.0f, 10.0f, 2, 0.5f},
      {"loop.ogg", 441.0f, 6.5f, 2, 0.5f},
  };
  return sounds;
}

// Sounds only in the archive "sounds.pak" of the data folder, compressed.
const std::vector<TestSound>& Packed() {
  // One on each side of the streaming limit: the chime is 44100 bytes decoded, the long one
  // 1234800.
  static const std::vector<TestSound> sounds = {
      {"packed/chime.ogg", 600.0f, 0.5f, 1, 0.5f},
      {"packed/long.ogg", 350.0f, 7.0f, 2, 0.5f},
  };
  return sounds;
}

// Listed files that are no sound: not Ogg Vorbis, and a WAV shorter than its header.
const std::vector<std::pair<const char*, std::string>>& BadFiles() {
  // The WAV's length of 16 is given because the literal holds zero bytes; without it the string
  // would end after 5 characters.
  static const std::vector<std::pair<const char*, std::string>> files = {
      {"bad.ogg", "this is text, not an Ogg stream"},
      {"bad.wav", std::string("RIFF\x10\0\0\0WAVEfmt ", 16)},
  };
  return files;
}

// A data folder holding the sounds, the archive and their list; answers its path.
std::string MakeDataFolder() {
  // The packed sounds are encoded outside the data folder, so a play that finds them must have
  // read the archive.
  const std::string root = TestFolder() + "/table", loose = TestFolder() + "/table-packed";
  std::filesystem::create_directories(root + "/resources");
  // Buffered until it is destroyed on return, so the list is complete on disk only once this
  // function has ended.
  std::ofstream list(root + "/resources/sound.xml");
  auto listed = [&list](const TestSound& sound) {
    list << "<Sound>\n  <Att Name=\"Name\" Val=\"" << sound.name << "\"/>\n  <Att Name=\"TypeName\" Val=\"Sound\"/>\n"
         << "  <Att Name=\"FileName\" Val=\"" << sound.name << "\"/>\n  <Att Name=\"Category\" Val=\"0\"/>\n</Sound>\n";
  };
  for (const TestSound& sound : Sounds()) {
    EXPECT_TRUE(WriteSineOgg(root + "/" + sound.name, sound.hz, sound.seconds, sound.channels, kRate, sound.amplitude));
    listed(sound);
  }
  for (const auto& [name, bytes] : BadFiles()) {
    std::ofstream(root + "/" + name, std::ios::binary) << bytes;
    listed(TestSound{name, 0.0f, 0.0f, 1, 0.0f});
  }
  int error = 0;
  // Both tests build this folder, and may do so in one process with the same path. Truncating
  // starts the archive empty, so names from an earlier call are not added twice.
  zip_t* archive = zip_open((root + "/sounds.pak").c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  EXPECT_NE(archive, nullptr) << error;
  for (const TestSound& sound : Packed()) {
    const std::string path = loose + "/" + sound.name;
    EXPECT_TRUE(WriteSineOgg(path, sound.hz, sound.seconds, sound.channels, kRate, sound.amplitude));
    // From offset 0 to the end of the file (-1). libzip reads the file's data when the archive is
    // closed, so the loose file must stay in place until then.
    zip_source_t* source = archive ? zip_source_file(archive, path.c_str(), 0, -1) : nullptr;
    const zip_int64_t index = source ? zip_file_add(archive, sound.name, source, ZIP_FL_ENC_UTF_8) : -1;
    EXPECT_GE(index, 0) << sound.name;
    if (index >= 0) zip_set_file_compression(archive, static_cast<zip_uint64_t>(index), ZIP_CM_DEFLATE, 9);
    listed(sound);
  }
  if (archive) {
    // The archive is written here; before this call the added files are only noted.
    EXPECT_EQ(zip_close(archive), 0);
  }
  return root;
}

// Both channels' RMS over frames from..to.
double RmsBoth(const std::vector<float>& stereo, size_t from = 0, size_t to = SIZE_MAX) {
  // Averages the channels' power, not their RMS, so a sound in one channel alone still shows. For
  // example, 0.3 left and 0.1 right give sqrt(0.5 * (0.09 + 0.01)), about 0.224. An empty range
  // gives 0.
  return std::sqrt(0.5 * (std::pow(Rms(stereo, 0, from, to), 2.0) + std::pow(Rms(stereo, 1, from, to), 2.0)));
}

// What the cases share during one run. The sounds belong to the program, so their pointers are
// used only inside the callback given to RunFor.
struct Table {
  const BackEnd& backEnd;
  std::map<std::string, Sound*> sounds;
  bool missing = false;
  const Corvane::Test::ScopedLogCapture* log = nullptr;

  // Asks for every test sound's load; true once all are loaded, or when one
  // is missing from the list (a failure).
  bool Loaded() {
    SoundManager* manager = SoundManager::Get();
    std::vector<const char*> names;
    for (const std::vector<TestSound>* group : {&Sounds(), &Packed()})
      for (const TestSound& entry : *group) names.push_back(entry.name);
    for (const auto& entry : BadFiles()) names.push_back(entry.first);
    for (const char* name : names) {
      // A missing manager ends up here as a null sound too, and is reported as an unlisted name.
      auto* sound = dynamic_cast<Sound*>(manager ? manager->Find(name) : nullptr);
      if (!sound) {
        ADD_FAILURE() << name << " is not listed";
        missing = true;
        // True stops the caller from waiting for a sound that can't come, so callers must look at
        // missing before they use the sounds.
        return true;
      }
      if (sound->GetLoadingState() == LS_NONE) sound->Load();
      // Returns at the first sound still loading, so loads are asked for one after another over
      // repeated calls. The bad files are in the list as well: they too must reach the loaded
      // state, though they hold nothing to play.
      if (!sound->IsLoaded()) return false;
      sounds[name] = sound;
    }
    return true;
  }

  std::vector<float> Render(double seconds) const { return RenderWithPasses(ProgramLoop(), seconds, backEnd.streamPass); }
  // Gives null for a name Loaded() has not filed, and the cases use the result unchecked, so they
  // may name only sounds from the tables above.
  Sound* Get(const char* name) { return sounds[name]; }
};

struct Case {
  const char* name;
  void (*run)(Table& table);
};

// Run in this order on one manager within a single frame. Each case has to stop its sounds and put
// back settings it changes, or they would be heard in the next case's renders.
const Case kCases[] = {
    {"every play a voice up to the limit, all sounding at once",
     [](Table& t) {
       Sound* sound = t.Get("quiet.ogg");
       sound->Play(false);
       // Measured from frame 441 on, which leaves out the first 10 ms, where a voice's start may
       // still be ramping.
       const double one = RmsBoth(t.Render(0.1), kRate / 100);
       sound->Stop();
       // More plays than there are voices, all made before the next render so that they start on
       // the same frame.
       for (int i = 0; i < 64; ++i) sound->Play(false);
       EXPECT_EQ(t.backEnd.sounding(sound), t.backEnd.voices);
       const double all = RmsBoth(t.Render(0.1), kRate / 100);
       ASSERT_GT(one, 1e-3);
       // Equal sines in phase add in amplitude, so N voices are N times as loud as one, not
       // sqrt(N) times: 63 voices must measure 63 within 3.15. The sound's amplitude of 0.01 keeps
       // even 64 of them at 0.64, below full scale.
       EXPECT_NEAR(all / one, static_cast<double>(t.backEnd.voices), 0.05 * t.backEnd.voices);
       sound->Stop();
       EXPECT_EQ(t.backEnd.sounding(sound), 0u);
       EXPECT_LT(RmsBoth(t.Render(0.05), kRate / 100), 1e-4) << "Stop silences every voice";
     }},
    {"Volume[0] 0.5 is 6 dB down at the sound's frequency",
     [](Table& t) {
       Sound* sound = t.Get("a440.ogg");
       SoundManager* manager = SoundManager::Get();
       sound->Play(false);
       const std::vector<float> full = t.Render(1.0);
       sound->Stop();
       SetProperty(Variant(0.5f), manager, "Volume", 0);
       sound->Play(false);
       const std::vector<float> half = t.Render(1.0);
       sound->Stop();
       // The volume belongs to the manager, which the later cases share.
       SetProperty(Variant(1.0f), manager, "Volume", 0);
       const double fullRms = RmsBoth(full, kRate / 10);
       ASSERT_GT(fullRms, 0.05);
       // Half the amplitude is 20 * log10(0.5) = -6.02 dB.
       EXPECT_NEAR(20.0 * std::log10(RmsBoth(half, kRate / 10) / fullRms), -6.02, 1.0);
       EXPECT_NEAR(Frequency(full, 0, kRate), 440.0, 2.0);
       EXPECT_NEAR(Frequency(half, 1, kRate), 440.0, 2.0);
     }},
    {"a 10 s stream lasts 10 s with no silence over 10 ms",
     [](Table& t) {
       Sound* sound = t.Get("long.ogg");
       sound->Play(false);
       EXPECT_EQ(t.backEnd.sounding(sound), 1u);
       const std::vector<float> out = t.Render(10.5);
       const Quiet quiet = FindQuiet(out, 0);
       EXPECT_NEAR(static_cast<double>(quiet.lastSounding) / kRate, 10.0, 0.1);
       // FindQuiet counts a quiet stretch only when sound follows it, so the half second rendered
       // past the end is not taken for a gap.
       EXPECT_LE(quiet.longestQuiet, static_cast<size_t>(kRate / 100));
       sound->Stop();
     }},
    {"Play3D left of the listener is louder on the left",
     [](Table& t) {
       Sound* sound = t.Get("mono500.ogg");
       // The listener stands at the origin facing -z, so negative x is on the left. The sound must
       // be mono: OpenAL does not place stereo buffers.
       sound->Play3D(Vector3(-2.0f, 0.0f, 0.0f), false);
       const std::vector<float> out = t.Render(0.5);
       sound->Stop();
       ASSERT_GT(Rms(out, 0), 0.01);
       EXPECT_GT(Rms(out, 0), 2.0 * Rms(out, 1));
     }},
    {"a looping stream wraps without a gap",
     [](Table& t) {
       Sound* sound = t.Get("loop.ogg");
       sound->Play(true);
       const std::vector<float> out = t.Render(7.5);
       sound->Stop();
       EXPECT_LE(FindQuiet(out, 0).longestQuiet, static_cast<size_t>(kRate / 100));
       // The gap check alone would pass a stream that simply ended at 6.5 s, since no sound would
       // follow the silence. This window, 6.7 s to 7.4 s (frames 295470 to 326340), lies wholly in
       // the second round.
       EXPECT_GT(Rms(out, 0, kRate * 67 / 10, kRate * 74 / 10), 0.1) << "sounding past its length";
     }},
    {"sounds from an archive play, held whole and streamed",
     [](Table& t) {
       Sound* chime = t.Get("packed/chime.ogg");
       chime->Play(false);
       const std::vector<float> whole = t.Render(0.3);
       chime->Stop();
       ASSERT_GT(RmsBoth(whole, kRate / 100), 0.05);
       EXPECT_NEAR(Frequency(whole, 0, kRate), 600.0, 3.0);
       Sound* stream = t.Get("packed/long.ogg");
       stream->Play(false);
       const Quiet quiet = FindQuiet(t.Render(7.5), 0);
       stream->Stop();
       EXPECT_NEAR(static_cast<double>(quiet.lastSounding) / kRate, 7.0, 0.1);
       EXPECT_LE(quiet.longestQuiet, static_cast<size_t>(kRate / 100));
     }},
    {"bad files are logged once by name, stay silent and the others play on",
     [](Table& t) {
       for (const auto& entry : BadFiles()) {
         SCOPED_TRACE(entry.first);
         Sound* bad = t.Get(entry.first);
         bad->Play(false);
         bad->Play3D(Vector3(1.0f, 0.0f, 0.0f), false);
         EXPECT_EQ(t.backEnd.sounding(bad), 0u);
         ASSERT_NE(t.log, nullptr);
         // Counted since before the program started, so the load and both plays above together may
         // log the name once only.
         EXPECT_EQ(t.log->CountContaining(entry.first, LOG_ERROR), 1u);
       }
       // Has to be rendered before the good sound starts, as it shows that the bad files' plays
       // mix nothing.
       EXPECT_LT(RmsBoth(t.Render(0.1)), 1e-4);
       Sound* good = t.Get("mono500.ogg");
       good->Play(false);
       EXPECT_GT(RmsBoth(t.Render(0.2), kRate / 100), 0.05);
       good->Stop();
     }},
};

class BackEndTable : public ::testing::TestWithParam<const BackEnd*> {};

TEST_P(BackEndTable, LoopbackRenders) {
  const BackEnd& backEnd = *GetParam();
  const std::string root = MakeDataFolder();
  // Before RunFor, so that the manager the program builds finds the loopback device and starts no
  // thread of its own.
  backEnd.useLoopback(true);
  // Opened ahead of the run to catch what is logged while the bad files load.
  Corvane::Test::ScopedLogCapture log;
  Table table{backEnd};
  table.log = &log;
  const char* className = "";
  bool ran = false, noCamera = false;
  // Moves on by one each time the callback is called. Returning true lets the program go on to
  // another frame, in which the back end's Update sees the time factor just set; false ends the
  // run.
  int stage = 0;
  // The last three start at values their checks reject, so a run that ends before those stages
  // fails.
  double pausedRms = -1.0, resumedRms = -1.0, startedPausedRms = 1.0, startedResumedRms = -1.0;
  RunFor(
      [&]() {
        SoundManager* manager = SoundManager::Get();
        Application* app = Application::Get();
        if (!manager || !app) return false;
        className = manager->GetClassName();
        switch (stage) {
          case 0: {
            // Every sound loaded first; the cases then run within one frame.
            if (!table.Loaded()) return true;
            if (table.missing) return false;
            Vector3 position, forward, up;
            // No camera: the listener stands at the origin looking down -z.
            noCamera = !SoundManager::GetCameraFrame(&position, &forward, &up);
            for (const Case& c : kCases) {
              SCOPED_TRACE(c.name);
              c.run(table);
            }
            ran = true;
            // Time factor 0 silences the voices at the back end's next Update.
            table.Get("a440.ogg")->Play(true);
            app->SetTimeFactor(0.0f);
            stage = 1;
            return true;
          }
          case 1:
            pausedRms = RmsBoth(table.Render(0.1));
            app->SetTimeFactor(1.0f);
            stage = 2;
            return true;
          case 2:
            resumedRms = RmsBoth(table.Render(0.1), kRate / 100);
            table.Get("a440.ogg")->Stop();
            // Plays in the frame the game pauses, before the back end's
            // Update has seen it: held whole and streamed, none of it mixed.
            app->SetTimeFactor(0.0f);
            table.Get("a440.ogg")->Play(false);
            table.Get("long.ogg")->Play(false);
            startedPausedRms = RmsBoth(table.Render(0.1));
            stage = 3;
            return true;
          case 3:
            // Keeps the louder of two renders, one made before the back end's Update saw the pause
            // and one after, so sound leaking in either fails the check.
            startedPausedRms = std::max(startedPausedRms, RmsBoth(table.Render(0.1)));
            app->SetTimeFactor(1.0f);
            stage = 4;
            return true;
          case 4:
            startedResumedRms = RmsBoth(table.Render(0.2), kRate / 100);
            table.Get("a440.ogg")->Stop();
            table.Get("long.ogg")->Stop();
            return false;
        }
        return false;
      },
      "the test sounds' loads", 60, root.c_str(), backEnd.registerPlugins);
  // A run that ends early, in a stage that had paused the game, would otherwise leave the time
  // factor at 0.
  if (Application* app = Application::Get()) app->SetTimeFactor(1.0f);
  backEnd.useLoopback(false);
  EXPECT_STREQ(className, backEnd.className);
  EXPECT_TRUE(noCamera);
  EXPECT_TRUE(ran);
  EXPECT_LT(pausedRms, 1e-4) << "time factor 0: silence";
  EXPECT_GT(resumedRms, 0.05) << "time factor 1: the voice again";
  EXPECT_LT(startedPausedRms, 1e-4) << "plays made while the time factor is 0 are silent";
  EXPECT_GT(startedResumedRms, 0.05) << "and sound once it is 1";
}

INSTANTIATE_TEST_SUITE_P(BothBackEnds, BackEndTable, ::testing::Values(&kGameBackEnd, &kEngineBackEnd),
                         [](const ::testing::TestParamInfo<const BackEnd*>& info) {
                           // Becomes part of the test's name, where GoogleTest allows only
                           // letters, digits and underscores.
                           return std::string(info.param->name);
                         });

// The engine back end's own pause: a sound held whole ignores Pause; a
// stream pauses, and the next Play resumes it where it was.
TEST(EngineBackEnd, PauseHoldsStreamsOnly) {
  const std::string root = MakeDataFolder();
  kEngineBackEnd.useLoopback(true);
  Table table{kEngineBackEnd};
  double wholeRms = -1.0, pausedRms = -1.0, resumedRms = -1.0;
  Quiet resumedQuiet;
  bool ran = false;
  RunFor(
      [&]() {
        if (!table.Loaded()) return true;
        if (table.missing) return false;
        Sound* whole = table.Get("a440.ogg");
        whole->Play(false);
        whole->Pause();
        wholeRms = RmsBoth(table.Render(0.2), kRate / 100);
        whole->Stop();
        // 10 s long: paused after 0.2 s, it ends 9.8 s after it resumes.
        Sound* stream = table.Get("long.ogg");
        stream->Play(false);
        // The samples are dropped; the render only moves the stream on by 0.2 s.
        table.Render(0.2);
        stream->Pause();
        pausedRms = RmsBoth(table.Render(0.2), kRate / 100);
        stream->Play(false);
        // Long enough to tell resuming from restarting: a resumed stream last sounds at 9.8 s, one
        // begun again at 10.0 s, and the check below allows only 0.05 s either way.
        const std::vector<float> resumed = table.Render(10.3);
        resumedRms = RmsBoth(resumed, kRate / 100, kRate);
        resumedQuiet = FindQuiet(resumed, 0);
        stream->Stop();
        ran = true;
        return false;
      },
      "the test sounds' loads", 60, root.c_str(), kEngineBackEnd.registerPlugins);
  kEngineBackEnd.useLoopback(false);
  ASSERT_TRUE(ran);
  EXPECT_GT(wholeRms, 0.05) << "Pause leaves a sound held whole playing";
  EXPECT_LT(pausedRms, 1e-3) << "a paused stream is silent";
  EXPECT_GT(resumedRms, 0.05) << "Play resumes the stream";
  EXPECT_LE(resumedQuiet.longestQuiet, static_cast<size_t>(kRate / 100));
  EXPECT_NEAR(static_cast<double>(resumedQuiet.lastSounding) / kRate, 9.8, 0.05) << "resumed where it was";
}

}  // namespace
