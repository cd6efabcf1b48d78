/*
 * Feeds small text files to the camera path loader through an in-memory file access and plays the
 * results against a clock that the tests move by hand. A load fills a CameraPath with frames and
 * action keys; an instance created on it advances with each update, takes its frame from the path
 * at its own time and sends the texts of passed keys to a listener, whose record the tests
 * compare. File access, play clock and instance list are shared global state, so the fixtures
 * install their own and clear up afterwards. The last fixture plays a demo path through the real
 * file system.
 */
#include "engine/resources/CameraPath.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "engine/foundation/FileAccess.h"
#include "engine/foundation/LogCapture.h"
#include "engine/foundation/TestTree.h"
#include "engine/resources/filesystem/FileSystem.h"
#include "support/MemoryFileAccess.h"

using namespace Corvane;

namespace {

// Files by name, served as the file system would.
class FakeClock : public IPlayClock {
 public:
  // Time moves only when a test writes m_uNow, so the length of each step is known, and it can
  // stall or run backward.
  uint64_t GetPlayMicroseconds() override { return m_uNow; }
  uint64_t m_uNow = 0;
};

// Records the texts it receives; runs an optional action on each.
class RecordingListener : public CameraPathEventListener {
 public:
  // Neither pointer is owned, and both targets must outlive the listener. A null deleted means
  // that its end is not counted.
  RecordingListener(std::vector<std::string>* events, int* deleted) : m_pEvents(events), m_pDeleted(deleted) {}
  ~RecordingListener() override {
    if (m_pDeleted) ++*m_pDeleted;
  }
  void OnEvent(const char* text) override {
    // Recorded before the action runs, so the event is kept even when the action ends the
    // playback.
    m_pEvents->push_back(text);
    if (m_fnAction) m_fnAction(text);
  }
  std::vector<std::string>* m_pEvents;
  int* m_pDeleted;
  std::function<void(const char*)> m_fnAction;
};

void ExpectVector(const Vector3& actual, const Vector3& expected, float tolerance = 1e-5f) {
  EXPECT_NEAR(actual.x, expected.x, tolerance);
  EXPECT_NEAR(actual.y, expected.y, tolerance);
  EXPECT_NEAR(actual.z, expected.z, tolerance);
}

// A file of count frames moving 1 unit along file x per frame, with keys.
std::string MakeCam(int count, const char* fps, const std::string& keyTimes, const std::string& keyTexts) {
  std::string s;
  // A null fps leaves the rate out altogether, and empty key strings leave out their lines, so
  // that tests can load files lacking them.
  if (fps) s += std::string("Fps=") + fps + "\n";
  // Written as a number of frames. Paths load without this entry too, and m_fDuration is expected
  // to be the frames held divided by the rate.
  s += "Duration=" + std::to_string(count) + "\n";
  if (!keyTimes.empty()) s += "action_keys_time=#keys(" + keyTimes + ")\n";
  if (!keyTexts.empty()) s += "action_keys_value=#(" + keyTexts + ")\n";
  for (int i = 0; i < count; ++i) {
    s += "cam_pos=[" + std::to_string(i) + ",0,0]\n";
    s += "cam_target_pos=[" + std::to_string(i) + ",10,0]\n";
    // Target and up are points, not directions: the up point stands one unit above the position
    // along file z.
    s += "cam_up=[" + std::to_string(i) + ",0,1]\n";
    s += "fov=" + std::to_string(40 + i) + "\n";
  }
  return s;
}

class CameraPathTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Kept so that TearDown() can put back whatever access was installed before the test.
    m_pPreviousFiles = GetFileAccess();
    m_Files.RefuseWrites();  // camera paths are only read
    SetFileAccess(&m_Files);
    SetPlayClock(&m_Clock);
  }
  void TearDown() override {
    // Comes first: the owned listeners count their end in m_iListenersDeleted, so they must go
    // while the fixture still exists.
    CameraPath::DeleteAllCameraPathInstances();
    SetPlayClock(nullptr);
    SetFileAccess(m_pPreviousFiles);
  }
  bool Load(CameraPath& path, const std::string& content) {
    // Each load overwrites the same name, so a test can load different contents into one path in
    // turn.
    m_Files.m_Files["cam/test.cam"] = content;
    return CameraPath::LoadCameraPath(&path, "cam/test.cam");
  }
  CameraPathInstance* Play(CameraPath& path) {
    // A new instance owns its listener, so nothing here deletes it; the instance's end does.
    return CameraPath::CreateCameraPathInstance(&path, new RecordingListener(&m_aEvents, &m_iListenersDeleted));
  }
  RecordingListener* ListenerOf(CameraPathInstance* instance) {
    // Valid only for instances whose listener is a RecordingListener, such as those made by
    // Play().
    return static_cast<RecordingListener*>(instance->m_pListener);
  }
  // Advances by the given seconds of play clock.
  CameraPathFrame Advance(CameraPathInstance* instance, double seconds) {
    // Rounded, not truncated, so that a step such as 1/15 s becomes 66667 microseconds and 0.125 s
    // exactly 125000.
    m_Clock.m_uNow += static_cast<uint64_t>(std::llround(seconds * 1e6));
    return CameraPath::UpdateCameraPathInstance(instance);
  }

  // With the threshold at warnings, a Count() of 0 in the tests means that neither a warning nor
  // an error was logged.
  Corvane::Test::ScopedLogThreshold m_Threshold{LOG_WARNING};
  Corvane::Test::ScopedLogCapture m_Log;
  Corvane::Test::MemoryFileAccess m_Files;
  IFileAccess* m_pPreviousFiles = nullptr;
  FakeClock m_Clock;
  std::vector<std::string> m_aEvents;
  int m_iListenersDeleted = 0;
};

// --- Loading -----------------------------------------------------------------

TEST_F(CameraPathTest, FilePointsTurnIntoEngineAxes) {
  struct Case {
    const char* sPoint;
    Vector3 vExpected;
  };
  // File (x, y, z) becomes engine (-x, z, -y), so 1,2,3 turns into -1,3,-2. The last case adds
  // blanks around its numbers.
  const Case cases[] = {
      {"1,2,3", {-1, 3, -2}},
      {"0,0,0", {0, 0, 0}},
      {"-4.5,0.25,10", {4.5f, 10, -0.25f}},
      {" 7, -8,9.5", {-7, 9.5f, 8}},
  };
  for (const Case& c : cases) {
    CameraPath path;
    ASSERT_TRUE(Load(path, std::string("Fps=30\ncam_pos=[") + c.sPoint + "]\n")) << c.sPoint;
    ASSERT_EQ(path.m_aFrames.size(), 1u);
    ExpectVector(path.m_aFrames[0].vPosition, c.vExpected);
  }
}

TEST_F(CameraPathTest, TargetAndUpGiveUnitDirectionsAndTheRotationLooksAlongForward) {
  CameraPath path;
  // The line ends are \r\n with an empty line between, and the second frame has neither up nor
  // fov.
  ASSERT_TRUE(Load(path,
                   "Fps=25\r\n\r\ncam_pos=[1,2,3]\r\ncam_target_pos=[4,6,3]\r\ncam_up=[1,2,8]\r\nfov=0.75\r\n"
                   "cam_pos=[0,0,0]\r\ncam_target_pos=[0,0,-2]\r\n"));
  ASSERT_EQ(path.m_aFrames.size(), 2u);
  const CameraPathFrame& f = path.m_aFrames[0];
  // Target - position in file axes is (3, 4, 0): engine (-3, 0, -4) / 5.
  ExpectVector(f.vForward, {-0.6f, 0.0f, -0.8f});
  // Up minus position is (0, 0, 5) in file axes, which becomes (0, 5, 0) and then unit length.
  ExpectVector(f.vUp, {0.0f, 1.0f, 0.0f});
  EXPECT_FLOAT_EQ(f.fFov, 0.75f);
  // Two frames at 25 per second give 0.08 s: the last frame takes up its own share of time.
  EXPECT_FLOAT_EQ(path.m_fDuration, 2.0f / 25.0f);

  for (const CameraPathFrame& frame : path.m_aFrames) {
    const Quaternion& q = frame.qRotation;
    EXPECT_NEAR(q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w, 1.0f, 1e-5f);
    const Matrix3 m = QuaternionToMatrix3(q);
    // The third row of the matrix is the direction the camera looks in, so it has to match
    // vForward, even for the frame that looks straight down and has no up entry.
    ExpectVector({m.m[2][0], m.m[2][1], m.m[2][2]}, frame.vForward);
  }
  // Looking straight down (file -z is engine -y).
  ExpectVector(path.m_aFrames[1].vForward, {0.0f, -1.0f, 0.0f});
}

TEST_F(CameraPathTest, ANewFrameStartsAtZeroAndEntriesBeforeAnyFrameAreIgnored) {
  CameraPath path;
  // Only cam_pos opens a frame. The three entries before it have no frame to go to and must not
  // leak into the one that follows.
  ASSERT_TRUE(Load(path, "fov=70\ncam_target_pos=[1,1,1]\ncam_up=[0,0,1]\nFps=10\ncam_pos=[1,2,3]\n"));
  ASSERT_EQ(path.m_aFrames.size(), 1u);
  const CameraPathFrame& f = path.m_aFrames[0];
  EXPECT_EQ(f.fFov, 0.0f);
  ExpectVector(f.vForward, {0, 0, 0});
  ExpectVector(f.vUp, {0, 0, 0});
  EXPECT_EQ(f.qRotation.x, 0.0f);
  // Without a target no rotation is worked out: all parts stay zero, w included, so this is not
  // the identity.
  EXPECT_EQ(f.qRotation.w, 0.0f);
}

TEST_F(CameraPathTest, OnlyTheFirstFrameEntryOfALineIsRead) {
  CameraPath path;
  // Which entry counts is not decided by its place in the line: on the last line fov stands first,
  // yet cam_up is the one read, giving (1,0,5) - (1,0,0) and so straight up.
  ASSERT_TRUE(Load(path, "Fps=30\ncam_pos=[1,0,0] fov=50\nfov=30 cam_up=[1,0,5]\n"));
  ASSERT_EQ(path.m_aFrames.size(), 1u);
  EXPECT_EQ(path.m_aFrames[0].fFov, 0.0f);
  ExpectVector(path.m_aFrames[0].vUp, {0, 1, 0});
}

TEST_F(CameraPathTest, ActionKeysPairTimesInFramesWithTheirTexts) {
  CameraPath path;
  // The blanks around the separators are uneven on purpose, and the third text holds bare quotes
  // that must not end it. Times are frames over the rate: 15f at 30 is 0.5 s.
  ASSERT_TRUE(Load(path, MakeCam(2, "30", "0f, 15f,30f",
                                 R"cam("a = 1", "print(\"x\")"  ,"t = {"q"}[1]")cam")));
  // (The second text is the raw characters print(\"x\"): the backslashes stay.)
  ASSERT_EQ(path.m_aActionKeys.size(), 3u);
  EXPECT_FLOAT_EQ(path.m_aActionKeys[0].fTime, 0.0f);
  EXPECT_FLOAT_EQ(path.m_aActionKeys[1].fTime, 0.5f);
  EXPECT_FLOAT_EQ(path.m_aActionKeys[2].fTime, 1.0f);
  EXPECT_EQ(path.m_aActionKeys[0].sText, "a = 1");
  EXPECT_EQ(path.m_aActionKeys[1].sText, R"(print(\"x\"))");
  EXPECT_EQ(path.m_aActionKeys[2].sText, R"(t = {"q"}[1])");
  EXPECT_EQ(m_Log.Count(), 0u);
}

TEST_F(CameraPathTest, KeyListsAndAFrameEntryMayShareALine) {
  CameraPath path;
  // The quoted texts look like entries themselves. They must neither open a second frame nor
  // replace the fov of 40. The times here are parted by a blank alone, and 4f at 10 frames per
  // second is 0.4 s.
  ASSERT_TRUE(Load(path,
                   "Fps=10\ncam_pos=[0,0,0]\n"
                   "fov=40 action_keys_value=#(\"cam.fov=99\", \"cam_pos=[5,5,5]\") action_keys_time=#keys(2f 4f)\n"));
  ASSERT_EQ(path.m_aFrames.size(), 1u);
  EXPECT_FLOAT_EQ(path.m_aFrames[0].fFov, 40.0f);
  ASSERT_EQ(path.m_aActionKeys.size(), 2u);
  EXPECT_EQ(path.m_aActionKeys[0].sText, "cam.fov=99");
  EXPECT_EQ(path.m_aActionKeys[1].sText, "cam_pos=[5,5,5]");
  EXPECT_FLOAT_EQ(path.m_aActionKeys[1].fTime, 0.4f);
}

TEST_F(CameraPathTest, FramesAppendToThoseThePathHoldsAndKeysAreReplaced) {
  CameraPath path;
  ASSERT_TRUE(Load(path, MakeCam(2, "10", "1f", "\"first\"")));
  // This file has no keys, and the key of the first load goes all the same. Its 3 frames join the
  // 2 already held, so the duration is 5 / 10 = 0.5 s.
  ASSERT_TRUE(Load(path, MakeCam(3, "10", "", "")));
  EXPECT_EQ(path.m_aFrames.size(), 5u);
  EXPECT_TRUE(path.m_aActionKeys.empty());
  EXPECT_FLOAT_EQ(path.m_fDuration, 0.5f);
}

TEST_F(CameraPathTest, UnequalKeyListsKeepOnlyThePairedKeys) {
  struct Case {
    const char* sTimes;
    const char* sTexts;
    size_t uKeys;
  };
  // Keys are paired from the front, so the shorter list sets the count: three times and two texts
  // leave two keys. A list that is left out counts as empty.
  const Case cases[] = {
      {"1f, 2f, 3f", "\"a\", \"b\"", 2},
      {"1f", "\"a\", \"b\"", 1},
      {"1f, 2f", "", 0},
      {"", "\"a\"", 0},
  };
  for (const Case& c : cases) {
    m_Log.Clear();
    CameraPath path;
    ASSERT_TRUE(Load(path, MakeCam(1, "30", c.sTimes, c.sTexts))) << c.sTimes << " / " << c.sTexts;
    ASSERT_EQ(path.m_aActionKeys.size(), c.uKeys) << c.sTimes << " / " << c.sTexts;
    if (c.uKeys > 0) {
      EXPECT_EQ(path.m_aActionKeys[0].sText, "a");
      EXPECT_FLOAT_EQ(path.m_aActionKeys[0].fTime, 1.0f / 30.0f);
    }
    EXPECT_TRUE(m_Log.Contains("the unpaired ones are dropped", LOG_WARNING)) << c.sTimes << " / " << c.sTexts;
  }
}

TEST_F(CameraPathTest, AMissingOrZeroFrameRateIsRefused) {
  // nullptr writes no rate at all; the others are zero, negative, not a number or infinite.
  const char* rates[] = {nullptr, "0", "0.0", "-30", "abc", "nan", "inf"};
  for (const char* rate : rates) {
    m_Log.Clear();
    CameraPath path;
    // Values set beforehand show that a refused load leaves the path's duration and keys as they
    // were.
    path.m_fDuration = 7.0f;
    path.m_aActionKeys.push_back({1.0f, "keep"});
    EXPECT_FALSE(Load(path, MakeCam(4, rate, "1f", "\"x\""))) << (rate ? rate : "(none)");
    EXPECT_TRUE(m_Log.Contains("CameraPath::LoadCameraPath(", LOG_ERROR));
    EXPECT_TRUE(m_Log.Contains("no positive frame rate", LOG_ERROR)) << (rate ? rate : "(none)");
    EXPECT_TRUE(path.m_aFrames.empty());
    EXPECT_EQ(path.m_fDuration, 7.0f);
    ASSERT_EQ(path.m_aActionKeys.size(), 1u);
    EXPECT_EQ(path.m_aActionKeys[0].sText, "keep");
  }
}

TEST_F(CameraPathTest, MalformedEntriesAreRefusedWithTheLine) {
  struct Case {
    const char* sLine;
  };
  // Covers lists cut short, text in place of numbers, values that are not finite, and key lists
  // with missing quotes or brackets.
  const Case cases[] = {
      {"cam_pos=[1.0,2"},
      {"cam_pos=[a,b,c]"},
      {"cam_pos=[nan,0,0]"},
      {"cam_target_pos=[1,2"},
      {"cam_up=[1,,2]"},
      {"fov=abc"},
      {"fov=inf"},
      {"action_keys_time=#keys(1x5f)"},
      {"action_keys_time=#keys(1f, 2.5.5f)"},
      {"action_keys_value=#(\"abc"},
      {"action_keys_value=#(\"a\", \"b\""},
      {"action_keys_value=#(abc)"},
  };
  for (const Case& c : cases) {
    m_Log.Clear();
    CameraPath path;
    EXPECT_FALSE(Load(path, std::string("Fps=30\ncam_pos=[0,0,0]\n") + c.sLine + "\ncam_pos=[1,1,1]\n")) << c.sLine;
    EXPECT_TRUE(m_Log.Contains(std::string("line 3: cannot read '") + c.sLine + "'", LOG_ERROR)) << c.sLine;
    EXPECT_TRUE(path.m_aFrames.empty()) << c.sLine;
  }
}

TEST_F(CameraPathTest, EveryTruncationOfAFileLoadsOrFailsCleanly) {
  const std::string full = MakeCam(3, "30", "0f, 15f", "\"a = (1)\", \"b = {2}\"");
  // Runs from the empty file up to and including the whole one, so each possible cut is tried.
  for (size_t length = 0; length <= full.size(); ++length) {
    m_Log.Clear();
    CameraPath path;
    const bool loaded = Load(path, full.substr(0, length));
    // Some cuts leave text that is still well formed, so either outcome is allowed. A load must
    // give sane values, while a failure must be logged and leave no frames.
    if (loaded) {
      EXPECT_LE(path.m_aFrames.size(), 3u);
      EXPECT_GE(path.m_fDuration, 0.0f);
      for (const CameraPathFrame& f : path.m_aFrames) EXPECT_TRUE(std::isfinite(f.vPosition.x));
    } else {
      EXPECT_TRUE(m_Log.Contains("CameraPath::LoadCameraPath(", LOG_ERROR)) << length;
      EXPECT_TRUE(path.m_aFrames.empty());
    }
  }
}

TEST_F(CameraPathTest, BinaryGarbageIsRefused) {
  std::string garbage;
  uint32_t seed = 99;
  for (int i = 0; i < 4096; ++i) {
    seed = seed * 1664525u + 1013904223u;
    // The fixed seed gives the same bytes on each run. The top byte is taken because the low bits
    // of such a generator repeat after short cycles.
    garbage += static_cast<char>(seed >> 24);
  }
  CameraPath path;
  EXPECT_FALSE(Load(path, garbage));
  EXPECT_TRUE(m_Log.Contains("CameraPath::LoadCameraPath(", LOG_ERROR));
}

TEST_F(CameraPathTest, AMissingOrEmptyFileIsRefused) {
  CameraPath path;
  EXPECT_FALSE(CameraPath::LoadCameraPath(&path, "cam/none.cam"));
  EXPECT_TRUE(m_Log.Contains("Camera path 'cam/none.cam' not found or empty", LOG_ERROR));
  EXPECT_FALSE(Load(path, ""));
  EXPECT_FALSE(CameraPath::LoadCameraPath(&path, nullptr));
  // A null path is refused like a null name; neither may be followed.
  EXPECT_FALSE(CameraPath::LoadCameraPath(nullptr, "cam/test.cam"));
  EXPECT_TRUE(path.m_aFrames.empty());
}

// --- Frames in time -------------------------------------------------------------

TEST_F(CameraPathTest, TheFrameAtATimeBlendsNeighboursAndHoldsTheLastFrame) {
  CameraPath path;
  // At one frame per second the frames stand at 0 s and 1 s, and the path lasts until 2 s.
  ASSERT_TRUE(Load(path,
                   "Fps=1\ncam_pos=[0,0,0]\ncam_target_pos=[0,10,0]\ncam_up=[0,0,1]\nfov=40\n"
                   "cam_pos=[4,0,2]\ncam_target_pos=[14,0,2]\ncam_up=[4,0,3]\nfov=60\n"));
  ASSERT_FLOAT_EQ(path.m_fDuration, 2.0f);

  const CameraPathFrame half = CameraPath::GetFrameAt(&path, 0.5f);
  // The second position, file (4, 0, 2), is engine (-4, 2, 0); halfway from the origin that is
  // (-2, 1, 0).
  ExpectVector(half.vPosition, {-2.0f, 1.0f, 0.0f});
  EXPECT_FLOAT_EQ(half.fFov, 50.0f);
  // A blended frame carries its direction in the rotation alone; the two vectors stay zero.
  ExpectVector(half.vForward, {0, 0, 0});
  ExpectVector(half.vUp, {0, 0, 0});
  // Blended forward: halfway between engine -z and -x.
  const Matrix3 m = QuaternionToMatrix3(half.qRotation);
  ExpectVector({m.m[2][0], m.m[2][1], m.m[2][2]}, {-0.70710677f, 0.0f, -0.70710677f});

  const CameraPathFrame quarter = CameraPath::GetFrameAt(&path, 0.25f);
  ExpectVector(quarter.vPosition, {-1.0f, 0.5f, 0.0f});
  EXPECT_FLOAT_EQ(quarter.fFov, 45.0f);

  const CameraPathFrame& last = path.m_aFrames[1];
  // From 1 s on there is no next frame to blend with, so the last one holds. A negative time and
  // NaN give the last frame too, not the first.
  for (float t : {1.0f, 1.5f, 100.0f, -0.5f, NAN}) {
    const CameraPathFrame f = CameraPath::GetFrameAt(&path, t);
    ExpectVector(f.vPosition, last.vPosition);
    ExpectVector(f.vForward, last.vForward);
    EXPECT_EQ(f.fFov, 60.0f) << t;
  }

  CameraPath empty;
  // A path without frames gives the origin with an identity rotation, unlike a loaded frame
  // without a target, whose w is 0.
  const CameraPathFrame none = CameraPath::GetFrameAt(&empty, 1.0f);
  ExpectVector(none.vPosition, {0, 0, 0});
  EXPECT_EQ(none.qRotation.w, 1.0f);
  EXPECT_EQ(none.fFov, 0.0f);
}

// --- Playback ---------------------------------------------------------------------

TEST_F(CameraPathTest, ThirtyFpsPathOfSixtyFramesLastsTwoSecondsAndFiresItsKeyOnce) {
  CameraPath path;
  ASSERT_TRUE(Load(path, MakeCam(60, "30", "15f", "\"key15\"")));
  EXPECT_FLOAT_EQ(path.m_fDuration, 2.0f);
  CameraPathInstance* instance = Play(path);
  EXPECT_EQ(instance->m_fTime, 0.0f);
  EXPECT_EQ(instance->m_pOwner, nullptr);
  EXPECT_TRUE(instance->m_bOwnsListener);
  ExpectVector(instance->m_Frame.vPosition, CameraPath::GetFrameAt(&path, 0.0f).vPosition);

  // The clock already stands at 5 s, but the first update moves the playback by only 0.01 s and
  // notes the reading. Later steps are measured from there.
  m_Clock.m_uNow = 5'000'000;
  CameraPath::UpdateCameraPathInstance(instance);
  EXPECT_FLOAT_EQ(instance->m_fTime, 0.01f);
  EXPECT_EQ(instance->m_uLastClock, 5'000'000u);

  size_t firedAt = 0;
  // 30 steps of 1/15 s make 2 s; with the first 0.01 s the playback ends up past the path's end.
  for (int step = 1; step <= 30; ++step) {
    const CameraPathFrame frame = Advance(instance, 1.0 / 15.0);
    ExpectVector(frame.vPosition, CameraPath::GetFrameAt(&path, instance->m_fTime).vPosition);
    if (!m_aEvents.empty() && firedAt == 0) firedAt = step;
  }
  ASSERT_EQ(m_aEvents.size(), 1u);
  EXPECT_EQ(m_aEvents[0], "key15");
  // 0.01 + 7/15 < 0.5 <= 0.01 + 8/15.
  EXPECT_EQ(firedAt, 8u);
  // Past the end the last frame stays.
  ExpectVector(instance->m_Frame.vPosition, path.m_aFrames.back().vPosition);
}

TEST_F(CameraPathTest, AKeyOnTheBoundaryOfTwoAdvancesFiresOnce) {
  CameraPath path;
  // At 4 frames per second the keys fall on 0, 0.25 and 0.5 s, which floats hold exactly, so the
  // equality checks on m_fTime are sound.
  ASSERT_TRUE(Load(path, MakeCam(8, "4", "0f, 1f, 2f", "\"k0\", \"k1\", \"k2\"")));
  CameraPathInstance* instance = Play(path);
  m_Clock.m_uNow = 1000;
  CameraPath::UpdateCameraPathInstance(instance);  // [0, 0.01]
  EXPECT_EQ(m_aEvents, std::vector<std::string>({"k0"}));

  // Set by hand to drop the 0.01 s of the first update; otherwise no step would land exactly on a
  // key.
  instance->m_fTime = 0.125f;
  Advance(instance, 0.125);
  ASSERT_EQ(instance->m_fTime, 0.25f);  // exactly on key k1
  EXPECT_EQ(m_aEvents, std::vector<std::string>({"k0", "k1"}));
  // This advance starts at 0.25, where the last one ended. An advance includes its end but not its
  // start, so k1 does not fire again.
  Advance(instance, 0.125);
  EXPECT_EQ(m_aEvents, std::vector<std::string>({"k0", "k1"}));
  // A stalled clock passes nothing again either.
  Advance(instance, 0.0);
  Advance(instance, 0.125);
  ASSERT_EQ(instance->m_fTime, 0.5f);
  Advance(instance, 0.0);
  EXPECT_EQ(m_aEvents, std::vector<std::string>({"k0", "k1", "k2"}));
}

TEST_F(CameraPathTest, KeysOfOneLongAdvanceFireInListOrder) {
  CameraPath path;
  ASSERT_TRUE(Load(path, MakeCam(30, "10", "1f, 2f, 3f, 20f", "\"a\", \"b\", \"c\", \"late\"")));
  CameraPathInstance* instance = Play(path);
  CameraPath::UpdateCameraPathInstance(instance);
  // Goes from 0.01 to 1.01 s and passes the keys at 0.1, 0.2 and 0.3 s in one step; the one at 2 s
  // is still ahead. The clock read 0 at the first update, and this step counts in full
  // nonetheless.
  Advance(instance, 1.0);
  EXPECT_EQ(m_aEvents, std::vector<std::string>({"a", "b", "c"}));
}

TEST_F(CameraPathTest, TheFirstAdvanceMovesAHundredthAndABackwardClockMovesNothing) {
  CameraPath path;
  ASSERT_TRUE(Load(path, MakeCam(10, "10", "", "")));
  // Playback works without a listener.
  CameraPathInstance* instance = CameraPath::CreateCameraPathInstance(&path, nullptr);
  m_Clock.m_uNow = 900'000'000;
  CameraPath::UpdateCameraPathInstance(instance);
  EXPECT_FLOAT_EQ(instance->m_fTime, 0.01f);
  Advance(instance, 0.2);
  EXPECT_FLOAT_EQ(instance->m_fTime, 0.21f);
  m_Clock.m_uNow = 0;  // the game left its state
  CameraPath::UpdateCameraPathInstance(instance);
  EXPECT_FLOAT_EQ(instance->m_fTime, 0.21f);
  // The backward reading of 0 was still noted, so this step is measured from there: 0.21 + 0.1 =
  // 0.31 s.
  Advance(instance, 0.1);
  EXPECT_FLOAT_EQ(instance->m_fTime, 0.31f);
  EXPECT_EQ(CameraPath::UpdateCameraPathInstance(nullptr).qRotation.w, 1.0f);
}

// --- Instance list ---------------------------------------------------------------------

TEST_F(CameraPathTest, DeletingUnlistsAndDeletesTheOwnedListenerOnly) {
  CameraPath path;
  ASSERT_TRUE(Load(path, MakeCam(2, "10", "", "")));
  CameraPathInstance* a = Play(path);
  CameraPathInstance* b = Play(path);
  RecordingListener kept(&m_aEvents, nullptr);
  CameraPathInstance* c = CameraPath::CreateCameraPathInstance(&path, &kept);
  // kept lives on the stack, so the instance must not delete it. The flag has to be cleared before
  // the instance goes.
  c->m_bOwnsListener = false;
  EXPECT_EQ(CameraPath::GetInstances(), std::vector<CameraPathInstance*>({a, b, c}));

  CameraPath::DeleteCameraPathInstance(b);
  EXPECT_EQ(m_iListenersDeleted, 1);
  // The remaining instances keep the order in which they were created.
  EXPECT_EQ(CameraPath::GetInstances(), std::vector<CameraPathInstance*>({a, c}));
  CameraPath::DeleteCameraPathInstance(c);
  EXPECT_EQ(m_iListenersDeleted, 1);
  EXPECT_EQ(CameraPath::GetInstances(), std::vector<CameraPathInstance*>({a}));
  EXPECT_EQ(m_Log.Count(), 0u);
}

TEST_F(CameraPathTest, DeletingAnUnlistedInstanceLogsAndChangesNothing) {
  CameraPath path;
  CameraPathInstance* a = Play(path);
  // Never created through CameraPath, so it is not in the list; being on the stack, it must not be
  // deleted either.
  CameraPathInstance stray;
  CameraPath::DeleteCameraPathInstance(&stray);
  CameraPath::DeleteCameraPathInstance(nullptr);
  const std::vector<std::string> lines = m_Log.Texts();
  // One line for the stray instance and one for null.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "CameraPath::DeleteCameraPathInstance(25)->ERROR: CAMERA DOESN'T EXISTS <------------------");
  EXPECT_EQ(CameraPath::GetInstances(), std::vector<CameraPathInstance*>({a}));
  EXPECT_EQ(m_iListenersDeleted, 0);
}

// A player that still holds an instance the list no longer has (deleted with
// all others) gets the origin and nothing is read from or done to the instance.
TEST_F(CameraPathTest, UpdatingAnUnlistedInstanceLeavesItAlone) {
  CameraPath path;
  ASSERT_TRUE(Load(path, MakeCam(10, "10", "0f", "\"k\"")));
  RecordingListener listener(&m_aEvents, nullptr);
  CameraPathInstance stray;
  // Path and listener are filled in, and a key waits at time 0, so an update that did advance this
  // instance would show in the events.
  stray.m_pPath = &path;
  stray.m_pListener = &listener;
  stray.m_bOwnsListener = false;
  const CameraPathFrame frame = Advance(&stray, 0.5);
  EXPECT_EQ(stray.m_fTime, 0.0f);
  EXPECT_EQ(stray.m_uLastClock, 0u);
  EXPECT_TRUE(m_aEvents.empty());
  ExpectVector(frame.vPosition, Vector3(0, 0, 0));
  EXPECT_EQ(frame.qRotation.w, 1.0f);
  EXPECT_TRUE(CameraPath::GetInstances().empty());
}

TEST_F(CameraPathTest, DeleteAllEmptiesTheListWithTheOwnedListeners) {
  CameraPath path;
  for (int i = 0; i < 4; ++i) Play(path);
  CameraPath::DeleteAllCameraPathInstances();
  EXPECT_TRUE(CameraPath::GetInstances().empty());
  EXPECT_EQ(m_iListenersDeleted, 4);
}

TEST_F(CameraPathTest, AKeyWhoseScriptEndsThePlaybackStopsItSafely) {
  // Runs twice: the script ends its own instance alone, then all instances at once.
  for (bool all : {false, true}) {
    m_aEvents.clear();
    m_iListenersDeleted = 0;
    CameraPath path;
    // Two keys share time 0. The first one's script ends the playback, so the second must not be
    // sent although the same advance passes it.
    ASSERT_TRUE(Load(path, MakeCam(10, "10", "0f, 0f, 5f", "\"stop\", \"after\", \"later\"")));
    CameraPathInstance* other = Play(path);
    CameraPathInstance* instance = Play(path);
    ListenerOf(instance)->m_fnAction = [&](const char*) {
      if (all)
        CameraPath::DeleteAllCameraPathInstances();
      else
        CameraPath::DeleteCameraPathInstance(instance);
      // Not deleted while its own listener runs.
      EXPECT_EQ(m_iListenersDeleted, all ? 1 : 0);
    };
    const CameraPathFrame frame = CameraPath::UpdateCameraPathInstance(instance);
    EXPECT_EQ(m_aEvents, std::vector<std::string>({"stop"}));
    // The running instance is removed once its update is over, so its listener is counted only
    // now; with all deleted, the other instance's listener had already gone.
    EXPECT_EQ(m_iListenersDeleted, all ? 2 : 1);
    // The frame is still the one for time 0: at 0.01 s the camera would already be 0.1 units
    // further on.
    ExpectVector(frame.vPosition, CameraPath::GetFrameAt(&path, 0.0f).vPosition);
    const std::vector<CameraPathInstance*> expected =
        all ? std::vector<CameraPathInstance*>{} : std::vector<CameraPathInstance*>{other};
    EXPECT_EQ(CameraPath::GetInstances(), expected);
    // The path is local to this pass, so an instance still playing it is deleted before the path
    // goes.
    CameraPath::DeleteAllCameraPathInstances();
  }
}

// --- The demo data ---------------------------------------------------------------------

class CameraPathDemoTest : public CorvaneTest::TreeTest {
 protected:
  void SetUp() override {
    TreeTest::SetUp();
    // Set before the file system is registered and initialised, so that it starts on the demo
    // data.
    FileSystem::SetRootOverride(CORVANE_DATA_DIR "/base");
    m_pFs = RegisterPlugin<FileSystem>(m_pRoot);
    ASSERT_NE(m_pFs, nullptr);
    BuildTypeMatrix();
    m_pFs->Init();
  }
  void TearDown() override {
    CameraPath::DeleteAllCameraPathInstances();
    // The test's clock is a local that is gone by now, so the global pointer to it is cleared.
    SetPlayClock(nullptr);
    m_pFs->Uninit();
    TreeTest::TearDown();
    FileSystem::SetRootOverride(nullptr);
  }
  Corvane::Test::ScopedLogCapture m_Log;
  FileSystem* m_pFs = nullptr;
};

TEST_F(CameraPathDemoTest, TheDemoPathPlaysTwoSecondsWithOneKey) {
  CameraPath path;
  // The first test here to read a path through the real file system, so name lookup and parsing
  // work together.
  ASSERT_TRUE(CameraPath::LoadCameraPath(&path, "cam/demo.cam"));
  EXPECT_EQ(path.m_aFrames.size(), 60u);
  EXPECT_FLOAT_EQ(path.m_fDuration, 2.0f);
  ASSERT_EQ(path.m_aActionKeys.size(), 1u);
  EXPECT_FLOAT_EQ(path.m_aActionKeys[0].fTime, 0.5f);
  EXPECT_EQ(path.m_aActionKeys[0].sText, "local demoKey = 1");
  ExpectVector(path.m_aFrames[0].vPosition, {-10.0f, 3.0f, 0.0f});
  ExpectVector(path.m_aFrames[0].vUp, {0.0f, 1.0f, 0.0f});

  FakeClock clock;
  SetPlayClock(&clock);
  std::vector<std::string> events;
  CameraPathInstance* instance =
      CameraPath::CreateCameraPathInstance(&path, new RecordingListener(&events, nullptr));
  // 150 updates about 16.7 ms apart come to roughly 2.5 s, which goes past the key at 0.5 s and
  // the end at 2 s. The key must still fire only once.
  for (int frame = 0; frame < 150; ++frame) {
    CameraPath::UpdateCameraPathInstance(instance);
    clock.m_uNow += 16'667;
  }
  EXPECT_EQ(events, std::vector<std::string>({"local demoKey = 1"}));
  // Past the end the instance holds the last frame, so this is that frame's fov.
  EXPECT_FLOAT_EQ(instance->m_Frame.fFov, 60.0f);
  CameraPath::DeleteCameraPathInstance(instance);
  EXPECT_TRUE(CameraPath::GetInstances().empty());
  EXPECT_EQ(m_Log.CountContaining("ERROR"), 0u);
}

}  // namespace
