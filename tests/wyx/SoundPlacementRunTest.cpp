// wyx on the demo mission in a window of a virtual X server of the test's own,
// OpenAL Soft's wave back end recording what plays into out.wav: the pistol
// fired with the mouse leaves a burst; the impacts where its rounds end, right
// and left of the player as the camera sees it, sound louder on that side; a
// health pick-up taken where the player stands sounds as much softer than the
// same sound played unplaced as its distance from the camera says.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "ConsoleProgram.h"
#include "WaveFile.h"
#include "XvfbRun.h"

namespace {

using namespace CorvaneTest;

// The health pick-up's sound.
constexpr const char* kHealth = "gSoundManager.Find('audio/characters/players/all/health.ogg')";

class SoundInPlay : public ::testing::Test {
 protected:
  void SetUp() override {
    if (m_Display.Name().empty() || !HaveXdotool()) GTEST_SKIP() << "needs Xvfb and xdotool (scripts/setup)";
  }
  bool Start(ProgramWithConsole& program) {
    return program.Start({"SDL_VIDEODRIVER=x11", "DISPLAY=" + m_Display.Name(), "HOME=" + program.Folder(),
                          WaveBackEndConf(program.Folder()), "CORVANE_LOG_LEVEL=10",
                          // The wave writer completes out.wav only at the shut-down.
                          "CORVANE_QUIT_DEADLINE=20"},
                         {"+map", "demo"});
  }
  // Only the categories of `open` sound; every other one is silent.
  void Let(ProgramWithConsole& program, std::initializer_list<int> open) {
    std::string line;
    for (int category = 0; category < 8; ++category) {
      bool on = false;
      for (int given : open) on = on || given == category;
      line += "gSoundManager.Volume[" + std::to_string(category) + "] = " + (on ? "1 " : "0 ");
    }
    program.Send(line);
  }
  // The stretch of out.wav after a change made by act: from the frame before it
  // to the second of silence that ends what it set off.
  bool Record(ProgramWithConsole& program, const std::string& wav, WaitLimit& limit, const std::function<bool()>& act,
              Wave::Run* run, const char* state) {
    if (!WholeFrameDone(program, limit) || !WaitForSilenceAfter(wav, FramesWritten(wav), limit, "quiet before"))
      return false;
    run->from = FramesWritten(wav);
    if (!act() || !WaitForSoundAfter(wav, run->from, limit, state) ||
        !WaitForSilenceAfter(wav, FramesWritten(wav), limit, "silence after"))
      return false;
    run->to = FramesWritten(wav);
    return true;
  }
  // Until every round fired has ended (with its impact, if it makes one).
  bool RoundsEnded(ProgramWithConsole& program, WaitLimit& limit) {
    std::vector<double> counts;
    while (limit.Waiting("the rounds ended")) {
      if (!AskNumbers(program, limit, "local n = gShootManager.GetCounts()", {"n.Fired", "n.Bullets"}, &counts,
                      "the rounds in flight"))
        return false;
      if (counts[0] > 0 && counts[1] == 0) return true;
      if (!WholeFrameDone(program, limit)) return false;
    }
    return false;
  }
  // The left button held over the window point (x, y) for a whole frame.
  bool Fire(ProgramWithConsole& program, WaitLimit& limit, int x, int y) {
    Xdotool(m_Display.Name(), "mousemove " + std::to_string(x) + " " + std::to_string(y) + " mousedown 1");
    const bool pressed = WholeFrameDone(program, limit);
    return Release(limit) && pressed;
  }
  // The left button up; a release that did not reach the server is sent again.
  bool Release(WaitLimit& limit) {
    while (!Xdotool(m_Display.Name(), "mouseup 1"))
      if (!limit.Waiting("the mouse button released")) return false;
    return true;
  }
  // Where the player and the camera stand once the player faces a point.
  struct Stance {
    double facing[2] = {};  // on the ground, x and z
    double camera[3] = {};
    double right[3] = {};  // the camera's right axis
    double player[3] = {};
  };
  // Turns the player to the window point (x, y) and waits until it faces it,
  // stands on the ground and the camera, which leads the aim, has come to rest.
  bool Face(ProgramWithConsole& program, WaitLimit& limit, int x, int y, Stance* stance = nullptr) {
    Xdotool(m_Display.Name(), "mousemove " + std::to_string(x) + " " + std::to_string(y));
    const std::string frame =
        "local p = gGame.GetLocalPlayer() local f = p.GetForward() local c = gSceneManager.Camera.Pos "
        "local r = gSceneManager.Camera.Rot";
    const std::vector<std::string> values = {"f.x",     "f.y",     "c.x",     "c.y", "c.z", "r.x", "r.y",
                                             "r.z",     "r.w",     "p.Pos.x", "p.Pos.y", "p.Pos.z"};
    std::vector<double> before, now;
    if (!AskNumbers(program, limit, frame, values, &before, "the player's facing")) return false;
    while (limit.Waiting("the player turned to the mouse")) {
      if (!WholeFrameDone(program, limit) || !AskNumbers(program, limit, frame, values, &now, "the facing"))
        return false;
      double change = 0.0;
      for (size_t i = 0; i < now.size(); ++i) change += std::fabs(now[i] - before[i]);
      before = now;
      if (change >= 1e-3) continue;
      if (stance) {
        const double qx = now[5], qy = now[6], qz = now[7], qw = now[8];
        *stance = {{now[0], now[1]},
                   {now[2], now[3], now[4]},
                   {1.0 - 2.0 * (qy * qy + qz * qz), 2.0 * (qx * qy + qw * qz), 2.0 * (qx * qz - qw * qy)},
                   {now[9], now[10], now[11]}};
      }
      return true;
    }
    return false;
  }
  VirtualDisplay m_Display;
};

// The level of the right channel over the left's in frames of run, in dB.
double RightOverLeft(const Wave& wave, const Wave::Run& run) {
  double left = 0.0, right = 0.0;
  for (size_t f = run.from; f < run.to && (f + 1) * wave.channels <= wave.samples.size(); ++f) {
    left += double(wave.samples[f * wave.channels]) * wave.samples[f * wave.channels];
    right += double(wave.samples[f * wave.channels + 1]) * wave.samples[f * wave.channels + 1];
  }
  return 10.0 * std::log10((right + 1e-12) / (left + 1e-12));
}

// The last stretch of sound that starts in frames of run, or an empty one.
Wave::Run LastSound(const Wave& wave, const Wave::Run& run) {
  Wave::Run last;
  for (const Wave::Run& sound : wave.Sounding(2e-3f))
    if (sound.from >= run.from && sound.from < run.to) last = sound;
  return last;
}

// The first stretch of sound in frames of run, or an empty one.
Wave::Run FirstSound(const Wave& wave, const Wave::Run& run) {
  for (const Wave::Run& sound : wave.Sounding(2e-3f))
    if (sound.from >= run.from && sound.from < run.to) return sound;
  return {};
}

TEST_F(SoundInPlay, AMouseFiredShotItsImpactsAndAPickUpArePlacedByTheCamera) {
  ProgramWithConsole program;
  const std::string wav = program.Folder() + "/out.wav";
  ASSERT_TRUE(Start(program));
  // A machine several times over-committed takes minutes over the whole run.
  WaitLimit limit(std::chrono::seconds(280));
  ASSERT_TRUE(program.AskUntil("error('game state ' .. gGame.State)", "game state 5", limit, "the demo mission in GAME"))
      << program.Errors();
  // Each kind of sound listened to gets a category of its own, so that one
  // volume lets it through and the others keep it out: the shot 3, impacts 4,
  // the health pick-up 5. The player stands
  // unharmed; the creatures stand still and no more come (they would drag the
  // player off and take the shots); the mission's show creature stops firing
  // its fan every second (its rounds would keep the air from emptying while
  // the run waits for the player's to end).
  program.Send("gSoundManager.Find('Demo/Shot').Category = 3 gSoundManager.Find('Demo/Impact').Category = 4 " +
               std::string(kHealth) +
               ".Category = 5 gGame.GetLocalPlayer().Invulnerable = true DemoUltra.shooter = nil "
               "for _, n in ipairs({'spawner01', 'yardSpawner', 'courtSpawner'}) do "
               "local s = gSceneManager.Find(n) if s then s.Enabled = false end end "
               "gGame.CharactersRunScript(\"if this.Name ~= gGame.GetLocalPlayer().Name then this.AIType = 0 end\")");
  // Points of the virtual screen (1280 x 720), whose middle the window's is.
  const int middleX = 640, middleY = 360, side = 360;

  // The pistol fired at a point above the player: its shot, nothing else. One
  // round a press, however long a busy machine keeps the button down (held, it
  // would fire again at the weapon's rate).
  Let(program, {3});
  program.Send("local w = gWeaponManager.Find('Desert_Eagle') w.RateOfFire = 20 w.TriggerType = 1");
  Wave::Run shot;
  ASSERT_TRUE(Face(program, limit, middleX, middleY - 200)) << program.Errors();
  ASSERT_TRUE(Record(program, wav, limit, [&] { return Fire(program, limit, middleX, middleY - 200); }, &shot,
                     "the mouse-fired shot in out.wav"))
      << program.Errors();

  // Impacts to the right and then to the left of the player: the pistol's
  // rounds end in one 10 m off, as a round that strikes something does, shot
  // from a crest of the ground (0.8 m high) that no round meets before; slow
  // rounds, so that a long frame does not end one before it has flown. A
  // lower rolloff keeps them well above the noise floor; the side is the
  // listener's turn, not the distance's.
  Let(program, {4});
  program.Send("local p = gGame.GetLocalPlayer() p.Pos = Vector3(-5.82, 0.8, 7.27) "
               "local w = gWeaponManager.Find('Desert_Eagle') w.BulletImpactsOnLifeEnds = true w.Range = 10 "
               "w.BulletSpeed = 10 w.RateOfFire = 300 "
               "gSoundManager.RolloffFactor = 0.25");
  Wave::Run impacts[2];
  size_t ended[2] = {};
  Stance stances[2];
  for (int i = 0; i < 2; ++i) {
    const int x = i == 0 ? middleX + side : middleX - side;
    ASSERT_TRUE(Face(program, limit, x, middleY, &stances[i])) << program.Errors();
    ASSERT_TRUE(Record(program, wav, limit, [&] {
      return Fire(program, limit, x, middleY) && RoundsEnded(program, limit) && (ended[i] = FramesWritten(wav), true);
    }, &impacts[i], "the impact")) << program.Errors();
  }

  // The health pick-up's sound, first unplaced, then taken where the player
  // stands, at the default rolloff.
  Let(program, {5});
  program.Send("gSoundManager.RolloffFactor = 1");
  Wave::Run plain, taken;
  ASSERT_TRUE(Record(program, wav, limit, [&] {
    program.Send(std::string(kHealth) + ".Play()");
    return true;
  }, &plain, "the unplaced pick-up sound")) << program.Errors();
  std::vector<double> at;
  // One drop, sent once; where it fell is read back after.
  ASSERT_TRUE(Record(program, wav, limit, [&] {
    program.Send("local p = gGame.GetLocalPlayer() TestFullHealth = p.Health p.Health = 10 "
                 "local d = gGame.SpawnDrop(p.Pos, 'HP+50', 0, 1) TestDropAt = d.Pos");
    return AskNumbers(program, limit, "local d = TestDropAt local c = gSceneManager.Camera",
                      {"d.x", "d.y", "d.z", "c.Pos.x", "c.Pos.y", "c.Pos.z"}, &at, "the pick-up dropped");
  }, &taken, "the pick-up taken")) << program.Errors();
  // It was taken once: half the player's full health (the unharmed player's) on the 10 it had.
  std::vector<double> health;
  ASSERT_TRUE(AskNumbers(program, limit, "local p = gGame.GetLocalPlayer()", {"p.Health", "TestFullHealth"}, &health,
                         "the health"))
      << program.Errors();
  EXPECT_NEAR(health[0], 10.0 + 0.5 * health[1], 0.5) << "the player's health after the pick-up, of " << health[1];
  EXPECT_EQ(program.Stop(30000), 0) << program.Errors();

  const Wave out = Wave::Read(wav);
  ASSERT_TRUE(out.complete) << out.error;
  ASSERT_EQ(out.channels, 2);
  const Wave::Run burst = FirstSound(out, shot);
  EXPECT_GT(out.Peak(burst.from, burst.to), 0.02f) << "the shot is heard";
  EXPECT_LT(burst.to - burst.from, out.rate / 2) << "the shot is a burst";
  std::string seen;
  for (const Wave::Run& run : out.Sounding(2e-3f))
    seen += " [" + std::to_string(run.from / double(out.rate)) + " s, " +
            std::to_string((run.to - run.from) / double(out.rate)) + " s, " + std::to_string(RightOverLeft(out, run)) +
            " dB]";
  double level[2] = {}, offs[2] = {};
  for (int i = 0; i < 2; ++i) {
    // The round's end, 10 m ahead of the player, off the camera's axis along its right.
    const Stance& at = stances[i];
    const double end[3] = {at.player[0] + 10.0 * at.facing[0], at.player[1], at.player[2] + 10.0 * at.facing[1]};
    double off = 0.0;
    for (int k = 0; k < 3; ++k) off += (end[k] - at.camera[k]) * at.right[k];
    // The impact is what sounds last: the round had ended before the recording
    // waited for the silence after it.
    const Wave::Run impact = LastSound(out, impacts[i]);
    ASSERT_LT(impact.from, impact.to) << "an impact heard after " << impacts[i].from / double(out.rate) << " s";
    level[i] = RightOverLeft(out, impact);
    const std::string what = std::string(i == 0 ? "the impact right" : "the impact left") + " of the player, " +
                             std::to_string(off) + " m right of the camera's axis, right over left " +
                             std::to_string(level[i]) + " dB; recorded from " +
                             std::to_string(impacts[i].from / double(out.rate)) + " s, the round seen ended at " +
                             std::to_string(ended[i] / double(out.rate)) + " s, heard from " +
                             std::to_string(impact.from / double(out.rate)) + " s; stretches (start, length, right over left):" + seen;
    offs[i] = off;
    ASSERT_GT(std::fabs(off), 3.0) << what;
    EXPECT_GT(off > 0.0 ? level[i] : -level[i], 3.0) << what;
  }
  EXPECT_GT(level[0] - level[1], 6.0) << "the right impact's level over the left one's, right over left (dB)";
  // The camera leads the aim as far each way: impacts as far off its axis each way sound mirrored.
  if (std::fabs(offs[0] + offs[1]) < 1.0) {
    EXPECT_NEAR(level[0], -level[1], 3.0) << "impacts " << offs[0] << " and " << offs[1] << " m right of the axis";
  }
  std::printf("impacts right over left: %.1f dB (right), %.1f dB (left); stretches (start, length, right over left):%s\n",
              level[0], level[1], seen.c_str());
  // Unclamped inverse distance from the camera: 1 / d at rolloff 1.
  const double distance = std::sqrt((at[0] - at[3]) * (at[0] - at[3]) + (at[1] - at[4]) * (at[1] - at[4]) +
                                    (at[2] - at[5]) * (at[2] - at[5]));
  ASSERT_GT(distance, 2.0) << "the camera stands off the player";
  // The whole sound in both: from just before its first frame over more than the chime's length.
  const Wave::Run plainSound = FirstSound(out, plain), takenSound = FirstSound(out, taken);
  const size_t span = out.rate / 2, lead = out.rate / 50;
  const double plainRms = out.Rms(plainSound.from - lead, plainSound.from + span);
  const double takenRms = out.Rms(takenSound.from - lead, takenSound.from + span);
  ASSERT_GT(plainRms, 0.01) << "the unplaced pick-up sound is heard";
  ASSERT_GT(takenRms, 0.0) << "the pick-up taken is heard";
  EXPECT_NEAR(20.0 * std::log10(takenRms / plainRms), 20.0 * std::log10(1.0 / distance), 1.5)
      << "the pick-up " << distance << " m from the camera; RMS unplaced " << plainRms << ", taken " << takenRms;
  std::printf("pick-up %.1f m from the camera: %.2f dB under the unplaced sound (1 / d: %.2f dB)\n", distance,
              20.0 * std::log10(takenRms / plainRms), 20.0 * std::log10(1.0 / distance));
}

}  // namespace
