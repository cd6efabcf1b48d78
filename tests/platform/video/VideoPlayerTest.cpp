// The video player on files the tests write: frames chosen by the clock (a
// table on a given clock, and the wall clock), pictures as top-down BGRA,
// sound through OpenAL Soft's loopback device, and bad files refused with one
// line while the caller goes on.
#define AL_ALEXT_PROTOTYPES
#include <AL/al.h>
#include <AL/alc.h>
#include <AL/alext.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "host/Waits.h"
#include "platform/video/AviFile.h"
#include "platform/video/VideoFiles.h"
#include "platform/video/VideoPlayer.h"

namespace {

using Platform::AviFile;
using Platform::AviSpec;
using Platform::VideoPlayer;

// The log function handed to the player captures nothing, so its lines land in this global. The
// fixture's SetUp empties it, and tests that count lines for each case clear it again before
// opening the next file.
std::vector<std::string> g_Lines;
void KeepLine(int, const char* line) { g_Lines.emplace_back(line); }

// The 80 pixels of width give each of the ten index bands 8 columns, so ReadIndex samples columns
// 4, 12, up to 76 of row 12. Ten bands tell frames 0 to 1023 apart, so a longer file would repeat
// its pictures. An audioRate of 0 leaves the file without sound.
AviSpec Shape(int rateNum, int rateDen, uint32_t frames, uint32_t audioRate = 0) {
  AviSpec spec;
  spec.width = 80;
  spec.height = 48;
  spec.rateNum = rateNum;
  spec.rateDen = rateDen;
  spec.frames = frames;
  spec.audioRate = audioRate;
  return spec;
}

class VideoPlayerFiles : public ::testing::Test {
 protected:
  // Without a folder, Make would write to the root of the file system. A fatal failure here keeps
  // gtest from running the test body.
  void SetUp() override {
    ASSERT_FALSE(m_Folder.Path().empty());
    g_Lines.clear();
    VideoPlayer::SetLogFunction(KeepLine);
  }
  // The log function belongs to the class, not to one player, so it would stay set for later tests
  // if it were not taken back here.
  void TearDown() override { VideoPlayer::SetLogFunction(nullptr); }

  // Returns the path even when writing failed: gtest's ASSERT macros need a void function, so a
  // failure is only recorded here and the caller's own ASSERT on Open has to stop the test.
  std::string Make(const std::string& name, const AviSpec& spec) {
    const std::string path = m_Folder.Path() + "/" + name;
    std::string error;
    EXPECT_TRUE(VideoTest::Write(path, spec, 440.0, &error)) << error;
    return path;
  }
  // A file of the shape written and opened in player, on the clock nowUs.
  bool OpenOnClock(VideoPlayer& player, const std::string& name, const AviSpec& spec, const int64_t& nowUs) {
    // The lambda keeps a reference to the caller's variable, so nowUs must outlive the player. The
    // tests declare it before the player, which makes it the later of the two to be destroyed.
    player.SetClock([&nowUs] { return nowUs; });
    return player.Open(Make(name, spec));
  }

  // Goes away with the fixture, after the test body's own players have been destroyed.
  VideoTest::Folder m_Folder;
};

// ---- Timing on a given clock ---------------------------------------------

struct ClockCase {
  const char* name;
  // The rate is a fraction, so 30000 over 1001 stays exact where a whole number of frames per
  // second could not hold it.
  int rateNum, rateDen;
  uint32_t frames;
  std::vector<std::pair<int64_t, int>> steps;  // ms since Open -> frame shown, -1: ended
};

// The frame due is the time multiplied by the rate, rounded down: 5000 ms at 30000/1001 gives
// 149.85, so frame 149, and 10,009 ms gives 299.97, still the last frame, 299. One player takes
// all steps of a case in order, so a step's result also depends on which frames were shown before
// it.
TEST_F(VideoPlayerFiles, FramesFollowTheClockAndTheLastFrameIsShown) {
  const std::vector<ClockCase> cases = {
      {"25 fps, 10 s", 25, 1, 250, {{0, 0}, {1000, 25}, {9960, 249}, {9999, 249}, {10000, -1}}},
      // 10,010 ms long: still playing where whole milliseconds a frame would stop.
      {"29.97 fps, 300 frames", 30000, 1001, 300, {{5000, 149}, {9900, 296}, {10009, 299}, {10010, -1}}},
      // An update that comes after the end still shows the last frame once.
      {"late update", 25, 1, 250, {{1000, 25}, {20000, 249}, {20001, -1}}},
      {"early updates repeat", 25, 1, 250, {{40, 1}, {41, 1}, {79, 1}, {80, 2}}},
  };
  for (const ClockCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = Make("clock.avi", Shape(c.rateNum, c.rateDen, c.frames));
    int64_t nowUs = 0;
    VideoPlayer player;
    player.SetClock([&nowUs] { return nowUs; });
    ASSERT_TRUE(player.Open(path));
    EXPECT_EQ(player.GetFrameCount(), c.frames);
    // The cast comes first so that the product is computed in 64 bits: 300 * 1000000 * 1001 is far
    // beyond 32 bits. Divided by 30000 it gives 10,010,000 us.
    EXPECT_EQ(player.GetLengthUs(), static_cast<int64_t>(c.frames) * 1000000 * c.rateDen / c.rateNum);
    std::vector<uint8_t> pixels(player.GetWidth() * player.GetHeight() * 4);
    for (const auto& [ms, frame] : c.steps) {
      nowUs = ms * 1000;
      const bool ended = player.Update(pixels.data());
      EXPECT_EQ(ended, frame < 0) << "at " << ms << " ms";
      if (frame < 0) {
        // The Update that reports the end also closes the player; no separate Close is needed.
        EXPECT_FALSE(player.IsOpen());
        continue;
      }
      EXPECT_EQ(player.GetShownFrame(), frame) << "at " << ms << " ms";
      // The picture is read as well as the counter, so a player that counts correctly but hands
      // over another frame's pixels fails here.
      EXPECT_EQ(VideoTest::ReadIndex(pixels.data(), player.GetWidth(), player.GetHeight()), frame)
          << "picture at " << ms << " ms";
    }
  }
}

// ---- Timing on the wall clock --------------------------------------------

struct WallCase {
  int rateNum, rateDen;
  uint32_t frames;
};

// The player's start time can't be seen from outside, so each check uses the two times around Open
// and the two around Update, picking the pair that can only make the bound looser. The files last
// 1000 ms and 1001 ms.
TEST_F(VideoPlayerFiles, PlaysByTheWallClockToItsLastFrame) {
  for (const WallCase& c : {WallCase{25, 1, 25}, WallCase{30000, 1001, 30}}) {
    SCOPED_TRACE(std::to_string(c.rateNum) + "/" + std::to_string(c.rateDen));
    const std::string path = Make("wall.avi", Shape(c.rateNum, c.rateDen, c.frames));
    const double lengthMs = 1000.0 * c.frames * c.rateDen / c.rateNum;
    const double frameMs = lengthMs / c.frames;
    using Clock = std::chrono::steady_clock;
    auto ms = [](Clock::time_point from, Clock::time_point to) {
      return std::chrono::duration<double, std::milli>(to - from).count();
    };
    // No SetClock here: the player runs on the clock it has by default.
    VideoPlayer player;
    const Clock::time_point beforeOpen = Clock::now();
    ASSERT_TRUE(player.Open(path));
    const Clock::time_point afterOpen = Clock::now();
    std::vector<uint8_t> pixels(player.GetWidth() * player.GetHeight() * 4);
    CorvaneTest::WaitLimit limit(std::chrono::seconds(20));
    std::vector<bool> seen(c.frames, false);
    // endedAt stays at -1 if the loop gives up before the video ends, and the check after the loop
    // fails on it.
    double endedAt = -1.0, lastPlayingAt = 0.0, maxGap = 0.0;
    Clock::time_point previous = afterOpen;
    while (limit.Waiting("the video's end")) {
      const Clock::time_point before = Clock::now();
      const bool ended = player.Update(pixels.data());
      const Clock::time_point after = Clock::now();
      // The longest time from one Update's return to the next, with the sleep and the picture
      // check inside it; the first gap counts from the end of Open. The limits below grow by it,
      // so a busy machine doesn't fail the test.
      maxGap = std::max(maxGap, ms(previous, after));
      previous = after;
      if (ended) {
        endedAt = ms(afterOpen, after);
        break;
      }
      // Measured from before Open to before the call, so Open's own duration is in it; the limit
      // below allows for that with openMs.
      lastPlayingAt = ms(beforeOpen, before);
      const int shown = VideoTest::ReadIndex(pixels.data(), player.GetWidth(), player.GetHeight());
      // These two must be fatal: ReadIndex can give -1 or a number up to 1023, and either would
      // index outside seen.
      ASSERT_GE(shown, 0);
      ASSERT_LT(shown, static_cast<int>(c.frames));
      seen[shown] = true;
      // The frame due somewhere between the call's start and end (the player's
      // own start lies between beforeOpen and afterOpen).
      const int earliest = static_cast<int>(std::floor(ms(afterOpen, before) / frameMs));
      const int latest = static_cast<int>(std::floor(ms(beforeOpen, after) / frameMs));
      // Capped at the last frame because a late Update still shows that one: a call starting 1200
      // ms into the 25 frame file gives 30 as the earliest, but 24 is what it may show.
      EXPECT_GE(shown, std::min(earliest, static_cast<int>(c.frames) - 1));
      EXPECT_LE(shown, latest);
      std::this_thread::sleep_for(std::chrono::milliseconds(3));
    }
    ASSERT_GE(endedAt, 0.0);
    EXPECT_TRUE(seen.back()) << "the last frame was shown";
    // endedAt counts from after Open, while the player may have started its clock a little earlier
    // inside Open, so a correct end can measure slightly short of the length. The 1 ms covers
    // that.
    EXPECT_GE(endedAt, lengthMs - 1.0) << "ended early";
    // Ends within a frame of its length, give or take the updates' own gaps.
    const double openMs = ms(beforeOpen, afterOpen);
    EXPECT_LE(lastPlayingAt, lengthMs + maxGap + openMs) << "played on past its length";
    // Two gaps are allowed because the end can take two calls: a late one that still shows the
    // last frame, then the one that reports the end.
    EXPECT_LE(endedAt, lengthMs + frameMs + 2 * maxGap + openMs) << "ended late";
    EXPECT_FALSE(player.IsOpen());
    EXPECT_TRUE(player.Update(pixels.data())) << "closed: ended at once";
  }
}

// ---- The decoder thread ---------------------------------------------------

// Threads of this process.
size_t ThreadCount() {
  // Linux lists one directory for each thread of the process under this path, so the count covers
  // threads of libraries too, not only the player's.
  size_t count = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) count += entry.is_directory();
  return count;
}

// A joined thread may stay listed for a moment after join returns.
bool ThreadsBackTo(size_t count) {
  CorvaneTest::WaitLimit limit(std::chrono::seconds(10));
  while (limit.Waiting("the decoder thread's end")) {
    // Waits for the exact number, so a thread that something else starts after the count was taken
    // would keep this from returning true.
    if (ThreadCount() == count) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

// Each frame lasts 40 ms. In the long jump the clock reads 0, 2100, 2105 and 4205 ms, showing
// frames 0, 52, 52 and 59; the call at 4210 ms reports the end. The last frame is shown although
// its time had long passed.
TEST_F(VideoPlayerFiles, FramesComeInOrderAndNoneIsShownTwice) {
  const std::string path = Make("order.avi", Shape(25, 1, 60));
  struct Case {
    const char* name;
    std::vector<int64_t> stepsMs;  // clock steps between updates, repeated to the end
  };
  // One frame a call shows every frame; slower or uneven clocks skip some.
  for (const Case& c : {Case{"a frame a call", {40}}, Case{"three calls a frame", {13, 14, 13}},
                        Case{"skips", {40, 120, 1, 0, 300, 40}}, Case{"one long jump", {2100, 5}}}) {
    SCOPED_TRACE(c.name);
    int64_t nowUs = 0;
    VideoPlayer player;
    player.SetClock([&nowUs] { return nowUs; });
    ASSERT_TRUE(player.Open(path));
    const uint32_t w = player.GetWidth(), h = player.GetHeight();
    std::vector<int> pictures;
    // The limit stops a video that never ends from hanging the test; the check on IsOpen after the
    // loop then fails.
    for (size_t call = 0; call < 1000; ++call) {
      // A buffer of its own each call: a picture shown again would show.
      std::vector<uint8_t> pixels(w * h * 4, 0x80);
      if (player.Update(pixels.data())) break;
      const int64_t due = nowUs / 40000;
      ASSERT_EQ(player.GetShownFrame(), std::min<int64_t>(due, 59));
      const int picture = VideoTest::ReadIndex(pixels.data(), w, h);
      EXPECT_EQ(picture, std::min<int64_t>(due, 59)) << "at " << nowUs / 1000 << " ms";
      // Calls within one frame's time give the same picture and are kept as one entry. An older
      // picture coming back later adds a new entry, which the order check below rejects.
      if (pictures.empty() || pictures.back() != picture) pictures.push_back(picture);
      nowUs += c.stepsMs[call % c.stepsMs.size()] * 1000;
    }
    ASSERT_FALSE(player.IsOpen()) << "ended";
    ASSERT_FALSE(pictures.empty());
    for (size_t i = 1; i < pictures.size(); ++i) EXPECT_GT(pictures[i], pictures[i - 1]) << "in order, once each";
    EXPECT_EQ(pictures.back(), 59) << "the last frame";
    // Only the case with the single 40 ms step lands once on every frame, so only there must all
    // 60 pictures appear.
    if (c.stepsMs.size() == 1) {
      EXPECT_EQ(pictures.size(), 60u) << "no frame lost";
    }
  }
}

// At most 7 of the 200 frames are shown before the player goes, so it is always stopped in the
// middle of the video. Thread counts taken before, during and after show whether the decoder
// thread was joined.
TEST_F(VideoPlayerFiles, ClosingOrDestroyingMidVideoStopsTheDecoder) {
  AviSpec spec = Shape(25, 1, 200);
  spec.width = 320;
  spec.height = 240;
  const std::string path = Make("long.avi", spec);
  // The thread sanitizer starts a thread of its own with a program's first one.
  std::thread([] {}).join();
  // All later counts are compared with this one, so nothing else in the test may start a lasting
  // thread after it.
  const size_t threadsBefore = ThreadCount();
  struct Case {
    const char* name;
    int updates;  // before the player goes
    bool close;   // Close first, then the player is reused
  };
  for (const Case& c : {Case{"destroyed at once", 0, false}, Case{"destroyed after a few frames", 5, false},
                        Case{"closed at once", 0, true}, Case{"closed after a few frames", 7, true}}) {
    SCOPED_TRACE(c.name);
    {
      int64_t nowUs = 0;
      VideoPlayer player;
      player.SetClock([&nowUs] { return nowUs; });
      ASSERT_TRUE(player.Open(path));
      std::vector<uint8_t> pixels(320 * 240 * 4);
      for (int i = 0; i < c.updates; ++i) {
        nowUs = i * 40000;
        ASSERT_FALSE(player.Update(pixels.data()));
        EXPECT_EQ(VideoTest::ReadIndex(pixels.data(), 320, 240), i);
      }
      // This holds with no updates at all as well, so Open itself starts the decoder, and it
      // starts just one thread.
      EXPECT_EQ(ThreadCount(), threadsBefore + 1) << "the decoder runs";
      if (c.close) {
        player.Close();
        EXPECT_FALSE(player.IsOpen());
        EXPECT_TRUE(ThreadsBackTo(threadsBefore)) << "Close joins the decoder";
        EXPECT_TRUE(player.Update(pixels.data()));
        // The same player plays the file again from its start.
        nowUs = 0;
        ASSERT_TRUE(player.Open(path));
        // Frame 3 is due 120 ms after the second Open. Time counts from that Open, which took
        // place with the clock set back to 0.
        nowUs = 3 * 40000;
        ASSERT_FALSE(player.Update(pixels.data()));
        EXPECT_EQ(VideoTest::ReadIndex(pixels.data(), 320, 240), 3);
      }
    }
    // The inner block has ended, so the player's destructor has run. In the cases that reopened
    // the file, this checks the join of the second decoder thread.
    EXPECT_TRUE(ThreadsBackTo(threadsBefore)) << "the player's end joins the decoder";
  }
}

// ---- Pictures -------------------------------------------------------------

TEST_F(VideoPlayerFiles, PicturesAreTopDownBgraWithTheFieldOfTheirTime) {
  const std::string path = Make("fields.avi", Shape(25, 1, 75));
  // At 25 frames a second these times fall on frames 6, 18, 32 and 72, whose colour fields are 0,
  // 1, 2 and 5.
  for (const int64_t ms : {250, 750, 1300, 2900}) {
    SCOPED_TRACE(ms);
    int64_t nowUs = 0;
    VideoPlayer player;
    player.SetClock([&nowUs] { return nowUs; });
    ASSERT_TRUE(player.Open(path));
    const uint32_t w = player.GetWidth(), h = player.GetHeight();
    ASSERT_EQ(w, 80u);
    ASSERT_EQ(h, 48u);
    std::vector<uint8_t> pixels(w * h * 4, 0);
    nowUs = ms * 1000;
    ASSERT_FALSE(player.Update(pixels.data()));
    const int frame = static_cast<int>(ms * 25 / 1000);
    EXPECT_EQ(VideoTest::ReadIndex(pixels.data(), w, h), frame);
    // The writer picked the colour from the frame's start time, so the expected field must come
    // from the frame too: frame 72 starts at 2.88 s, not at the 2.9 s of the clock.
    const int field = VideoTest::FieldOfTime(frame / 25.0);
    // The bands are in the first rows, the colour in the last ones.
    EXPECT_EQ(VideoTest::ReadField(pixels.data(), w, h, w / 2, h - 1), field);
    EXPECT_EQ(VideoTest::ReadField(pixels.data(), w, h, 3, h * 3 / 4), field);
    // Row 0 belongs to a black or white band, and each colour field is far from both in at least
    // one channel, so ReadField finds none. A picture stored bottom up would give a colour here.
    EXPECT_EQ(VideoTest::ReadField(pixels.data(), w, h, w / 2, 0), -1) << "row 0 is the top";
    size_t opaque = 0;
    // Alpha is the fourth byte of each pixel. The buffer began as zeros, so a pixel whose alpha
    // was not written is missing from the count.
    for (size_t i = 3; i < pixels.size(); i += 4) opaque += pixels[i] == 255;
    EXPECT_EQ(opaque, static_cast<size_t>(w) * h);
  }
}

// The frame shown last, copied again without an Update: what Update wrote.
// A player opened ahead of its showing starts its clock again: it plays from
// its first frame however long it waited; once a frame showed, the clock stays.
TEST_F(VideoPlayerFiles, AClockStartedAfterOpenPlaysFromTheFirstFrame) {
  const std::string path = Make("later.avi", Shape(25, 1, 75));
  int64_t nowUs = 0;
  VideoPlayer player;
  player.SetClock([&nowUs] { return nowUs; });
  EXPECT_FALSE(player.StartClock()) << "not open";
  ASSERT_TRUE(player.Open(path));
  std::vector<uint8_t> pixels(player.GetWidth() * player.GetHeight() * 4);
  // Without the StartClock that follows, the next Update would find the video over and show its
  // last frame, 74.
  nowUs = 5000000;  // past the video's 3 s
  ASSERT_TRUE(player.StartClock());
  // Clock times in ms with the frame due, counted from the restart at 5000: 5520 is 520 ms in,
  // which at 25 frames a second is frame 13.
  const std::vector<std::pair<int64_t, int64_t>> steps = {{5000, 0}, {5520, 13}, {6000, 25}};
  for (const auto& [ms, frame] : steps) {
    nowUs = ms * 1000;
    ASSERT_FALSE(player.Update(pixels.data())) << "at " << ms << " ms";
    EXPECT_EQ(player.GetShownFrame(), frame) << "at " << ms << " ms";
    EXPECT_EQ(VideoTest::ReadIndex(pixels.data(), player.GetWidth(), player.GetHeight()), frame);
  }
  // A refused call must leave the timing alone. Had it restarted the clock at 6000 ms, the Update
  // at 7000 ms would show frame 25 instead of 50.
  EXPECT_FALSE(player.StartClock()) << "frames were shown";
  nowUs = 7000000;
  ASSERT_FALSE(player.Update(pixels.data()));
  EXPECT_EQ(player.GetShownFrame(), 50) << "the clock ran on from its start";
}

// The copy is compared with Update's output byte for byte, so alpha and row order must match too.
// The three times show frames 0, 13 and 25.
TEST_F(VideoPlayerFiles, TheShownFrameCopiesAgainAsUpdateWroteIt) {
  int64_t nowUs = 0;
  VideoPlayer player;
  ASSERT_TRUE(OpenOnClock(player, "shown.avi", Shape(25, 1, 75), nowUs));
  const uint32_t w = player.GetWidth(), h = player.GetHeight();
  std::vector<uint8_t> updated(w * h * 4, 0), copied(w * h * 4, 0);
  EXPECT_FALSE(player.CopyShownFrame(copied.data())) << "nothing shown yet";
  for (const int64_t ms : {0, 520, 1000}) {
    SCOPED_TRACE(ms);
    nowUs = ms * 1000;
    ASSERT_FALSE(player.Update(updated.data()));
    ASSERT_TRUE(player.CopyShownFrame(copied.data()));
    EXPECT_EQ(VideoTest::ReadIndex(copied.data(), w, h), static_cast<int>(ms * 25 / 1000));
    EXPECT_TRUE(copied == updated);
  }
  // A frame is on show at this point, so it is the null target that is refused.
  EXPECT_FALSE(player.CopyShownFrame(nullptr));
  player.Close();
  EXPECT_FALSE(player.CopyShownFrame(copied.data())) << "closed";
}

// A shown frame traded for the caller's buffer: the caller gets the frame's
// own buffer, the player decodes later frames into the one it got.
TEST_F(VideoPlayerFiles, TheShownFrameTradesBuffersWithTheCaller) {
  int64_t nowUs = 0;
  VideoPlayer player;
  ASSERT_TRUE(OpenOnClock(player, "traded.avi", Shape(25, 1, 75), nowUs));
  const uint32_t w = player.GetWidth(), h = player.GetHeight();
  const size_t bytes = size_t(w) * h * 4;
  // The caller's buffer must hold exactly one picture, 80 * 48 * 4 = 15360 bytes. After a trade
  // the player owns it and spare owns the one that held the frame.
  std::unique_ptr<uint8_t[]> spare = std::make_unique<uint8_t[]>(bytes);
  EXPECT_FALSE(player.ExchangeShownFrame(spare, bytes)) << "nothing shown yet";
  std::vector<uint8_t> copied(bytes, 0);
  // The buffers go round: each traded one comes back with a later frame.
  std::vector<const uint8_t*> seen;
  // The times show frames 0, 1, 2, 13, 14, 25, 26 and 27, each later than the one before, so every
  // round has a fresh frame to trade.
  for (const int64_t ms : {0, 40, 80, 520, 560, 1000, 1040, 1080}) {
    SCOPED_TRACE(ms);
    nowUs = ms * 1000;
    // A null target moves the video on without copying the picture out; the frame still counts as
    // shown.
    ASSERT_FALSE(player.Update(nullptr));
    // The copy has to come before the trade, because afterwards the player no longer has the frame
    // to copy.
    ASSERT_TRUE(player.CopyShownFrame(copied.data()));
    // Kept only to compare addresses. Once the trade is done the player owns this buffer, so it
    // must not be read through this pointer.
    const uint8_t* given = spare.get();
    ASSERT_TRUE(player.ExchangeShownFrame(spare, bytes));
    EXPECT_NE(spare.get(), given) << "a buffer of the player's came back";
    seen.push_back(spare.get());
    EXPECT_EQ(VideoTest::ReadIndex(spare.get(), w, h), static_cast<int>(ms * 25 / 1000));
    EXPECT_EQ(std::memcmp(spare.get(), copied.data(), bytes), 0) << "the frame as a copy gives it";
    // Once traded, the frame is not given again until a later one shows.
    std::unique_ptr<uint8_t[]> other = std::make_unique<uint8_t[]>(bytes);
    EXPECT_FALSE(player.ExchangeShownFrame(other, bytes));
    EXPECT_FALSE(player.CopyShownFrame(copied.data()));
    // A repeated Update within the same frame's time returns false, as the video goes on, but does
    // not make the traded frame available again.
    ASSERT_FALSE(player.Update(nullptr)) << "the same time: the same frame";
    EXPECT_FALSE(player.CopyShownFrame(copied.data()));
  }
  std::sort(seen.begin(), seen.end());
  // std::unique only drops equal neighbours, hence the sort before it. Fewer distinct addresses
  // than the eight trades means at least one buffer came round again.
  EXPECT_LT(std::unique(seen.begin(), seen.end()) - seen.begin(), static_cast<std::ptrdiff_t>(seen.size()))
      << "traded buffers are decoded into again";
  // Frame 30 is shown and not yet traded, so the refusals below come from their arguments and not
  // from a lack of a frame.
  nowUs = 1200 * 1000;
  ASSERT_FALSE(player.Update(nullptr));
  struct Refusal {
    const char* name;
    size_t size;
    bool empty;
  };
  for (const Refusal& r : {Refusal{"another size", bytes - 4, false}, Refusal{"no buffer", bytes, true}}) {
    SCOPED_TRACE(r.name);
    std::unique_ptr<uint8_t[]> buffer = r.empty ? nullptr : std::make_unique<uint8_t[]>(bytes);
    const uint8_t* before = buffer.get();
    EXPECT_FALSE(player.ExchangeShownFrame(buffer, r.size));
    // After a refusal the caller still owns the buffer it offered.
    EXPECT_EQ(buffer.get(), before);
  }
  // The refused trades did not use the frame up: a proper one still gets frame 30.
  EXPECT_TRUE(player.ExchangeShownFrame(spare, bytes));
  EXPECT_EQ(VideoTest::ReadIndex(spare.get(), w, h), 30);
  player.Close();
  EXPECT_FALSE(player.ExchangeShownFrame(spare, bytes)) << "closed";
}

// This works on AviFile directly, without clock or decoder thread. Both sources run through the
// same checks, so reading from memory must behave exactly like reading from disk.
TEST_F(VideoPlayerFiles, FramesDecodeForwardBackwardAndFromMemory) {
  const std::string path = Make("seek.avi", Shape(25, 1, 40, 22050));
  const std::string bytes = VideoTest::FileBytes(path);
  AviFile fromFile, fromMemory;
  std::string error;
  ASSERT_TRUE(fromFile.Open(path, &error)) << error;
  ASSERT_TRUE(fromMemory.OpenMemory(bytes.data(), bytes.size(), &error)) << error;
  for (AviFile* file : {&fromFile, &fromMemory}) {
    std::vector<uint8_t> pixels(file->GetWidth() * file->GetHeight() * 4);
    // The order covers steps forward, a jump back from 30 to 5, the same frame twice and a return
    // to the start. Frame 60 lies past the 40 frames and must give the last one, 39.
    for (const uint32_t n : {0u, 1u, 17u, 30u, 5u, 39u, 39u, 0u, 60u}) {
      ASSERT_TRUE(file->DecodeFrame(n, pixels.data())) << n;
      EXPECT_EQ(VideoTest::ReadIndex(pixels.data(), file->GetWidth(), file->GetHeight()), std::min(n, 39u)) << n;
    }
    // The sound: 1.6 s of the tone at its own rate.
    ASSERT_TRUE(file->HasAudio());
    EXPECT_EQ(file->GetAudioRate(), 22050u);
    EXPECT_EQ(file->GetAudioChannels(), 1u);
    // The file holds 22050 * 40 / 25 = 35280 samples. The loop asks for up to 1000 at a time until
    // it gets 0, and 40000 leaves room for the last request. Adding total to the pointer is right
    // only because the sound has one channel.
    std::vector<int16_t> sound(40000);
    uint32_t total = 0, got = 0;
    while ((got = file->ReadAudio(sound.data() + total, 1000)) > 0) total += got;
    EXPECT_EQ(total, 22050u * 40 / 25);
    int crossings = 0;
    // Each cycle of the sine rises through zero once, so 1.6 s at 440 Hz gives about 704
    // crossings. The allowed 3 Hz is nearly 5 crossings either way.
    for (uint32_t i = 1; i < total; ++i) crossings += sound[i - 1] < 0 && sound[i] >= 0;
    EXPECT_NEAR(crossings / 1.6, 440.0, 3.0);
  }
}

TEST_F(VideoPlayerFiles, PicturesOfAnyWidthStayInsideTheirBuffer) {
  for (const uint32_t width : {8u, 24u, 40u, 100u, 320u}) {
    for (const uint32_t height : {8u, 48u}) {
      SCOPED_TRACE(std::to_string(width) + "x" + std::to_string(height));
      AviSpec spec = Shape(25, 1, 2);
      spec.width = width;
      spec.height = height;
      const std::string path = Make("narrow.avi", spec);
      AviFile file;
      std::string error;
      ASSERT_TRUE(file.Open(path, &error)) << error;
      const size_t bytes = static_cast<size_t>(width) * height * 4;
      // The 256 bytes after the picture hold a known value, so a decoder writing past the end of
      // the last row changes them and is caught without touching memory outside the vector.
      std::vector<uint8_t> pixels(bytes + 256, 0xab);
      ASSERT_TRUE(file.DecodeFrame(1, pixels.data()));
      size_t touched = 0;
      for (size_t i = bytes; i < pixels.size(); ++i) touched += pixels[i] != 0xab;
      EXPECT_EQ(touched, 0u) << "bytes written past the picture";
      // The last byte is the alpha of the last pixel. It started as 0xab, so a picture cut short
      // is noticed as well as one that runs over.
      EXPECT_EQ(pixels[bytes - 1], 255) << "the last pixel is written";
    }
  }
}

TEST_F(VideoPlayerFiles, ADamagedFrameIsPassedOverAndTheRestPlays) {
  std::string bytes = VideoTest::FileBytes(Make("damaged.avi", Shape(25, 1, 30)));
  // Garbage over the middle of the frames' chunks.
  const size_t movie = bytes.find("movi");
  const size_t index = bytes.find("idx1");
  ASSERT_NE(movie, std::string::npos);
  ASSERT_NE(index, std::string::npos);
  // The frames' data lies between the movi mark and the index idx1, so the midpoint falls among
  // the frames and leaves the headers and the index whole.
  const size_t middle = (movie + index) / 2;
  for (size_t i = middle; i < middle + 300; ++i) bytes[i] = static_cast<char>(0x5a ^ (i * 7));
  AviFile file;
  std::string error;
  ASSERT_TRUE(file.OpenMemory(bytes.data(), bytes.size(), &error)) << error;
  std::vector<uint8_t> pixels(file.GetWidth() * file.GetHeight() * 4);
  int right = 0;
  for (uint32_t n = 0; n < 30; ++n) {
    // A frame counts only if it decodes and shows its own number. When decoding fails the buffer
    // is not looked at, since it may still hold an earlier picture.
    if (file.DecodeFrame(n, pixels.data()) &&
        VideoTest::ReadIndex(pixels.data(), file.GetWidth(), file.GetHeight()) == static_cast<int>(n))
      ++right;
  }
  EXPECT_GE(right, 26) << "only the frames under the garbage are lost";
  // The buffer is left over from the last turn of the loop, n = 29, so this fails if that frame
  // did not decode to its own picture.
  EXPECT_EQ(VideoTest::ReadIndex(pixels.data(), file.GetWidth(), file.GetHeight()), 29) << "the last frame plays";
}

// ---- Bad files ------------------------------------------------------------

struct BadCase {
  const char* name;
  std::string bytes;  // empty: no file at all
  const char* reason;  // expected after "<file>: "; null: any of libav's texts
};

TEST_F(VideoPlayerFiles, MissingAndDamagedFilesFailWithOneLineAndTheCallerGoesOn) {
  const std::string good = Make("good.avi", Shape(25, 1, 10));
  const std::string bytes = VideoTest::FileBytes(good);
  ASSERT_GT(bytes.size(), 1000u);
  std::string noHeader = bytes;
  // The replacement is 12 bytes long like the part it covers, so the rest of the file keeps its
  // offsets. The last escape ends at the J, which is no hex digit.
  noHeader.replace(0, 12, "RIFX\x01\x02\x03\x04JUNK");
  const std::vector<BadCase> cases = {
      {"missing", "", "No such file or directory"},
      {"cut short", bytes.substr(0, 200), nullptr},
      {"no RIFF header", noHeader, nullptr},
      {"text", std::string(4000, 'x'), nullptr},
  };
  for (const BadCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = m_Folder.Path() + "/bad " + c.name + ".avi";
    // An empty entry writes nothing, which makes the path a missing file. Otherwise the temporary
    // stream closes at the end of the statement, so the bytes are on disk before Open reads them.
    if (!c.bytes.empty()) std::ofstream(path, std::ios::binary) << c.bytes;
    g_Lines.clear();
    VideoPlayer player;
    EXPECT_FALSE(player.Open(path));
    EXPECT_FALSE(player.IsOpen());
    ASSERT_EQ(g_Lines.size(), 1u);
    const std::string prefix = "VideoPlayer: cannot open " + path + ": ";
    EXPECT_EQ(g_Lines[0].compare(0, prefix.size(), prefix), 0) << g_Lines[0];
    EXPECT_GT(g_Lines[0].size(), prefix.size()) << "names libav's error";
    if (c.reason) {
      EXPECT_EQ(g_Lines[0].substr(prefix.size()), c.reason);
    }
    uint32_t pixel = 0;
    // The target has room for a single pixel: an Update on a player that failed to open must
    // return true without writing a picture.
    EXPECT_TRUE(player.Update(&pixel)) << "as if the video had ended";
    // The same player goes on with a good file.
    EXPECT_TRUE(player.Open(good));
    // This runs on the default clock, yet doesn't depend on speed: the first Update shows a frame
    // even when it comes after the video's 400 ms.
    EXPECT_FALSE(player.Update(nullptr));
  }
}

TEST_F(VideoPlayerFiles, TheErrorLineGoesToStandardErrorWithoutALog) {
  VideoPlayer::SetLogFunction(nullptr);
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  VideoPlayer player;
  const bool opened = player.Open(m_Folder.Path() + "/none.avi");
  // Both captures end before the first check, so that a failure message reaches the real streams
  // instead of the captured text.
  const std::string err = testing::internal::GetCapturedStderr();
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_FALSE(opened);
  EXPECT_EQ(err, "VideoPlayer: cannot open " + m_Folder.Path() + "/none.avi: No such file or directory\n");
  EXPECT_EQ(out, "") << "nothing on standard output";
}

// A video damaged in its frames or cut short still opens: what can be shown
// is shown, one line names the file, and the video ends so that the caller
// goes on (to the menu after the intro).
TEST_F(VideoPlayerFiles, ADamagedOrCutVideoPlaysToItsEndAfterOneLineNamingIt) {
  const std::string good = VideoTest::FileBytes(Make("whole.avi", Shape(25, 1, 30)));
  const size_t movie = good.find("movi"), index = good.find("idx1");
  ASSERT_NE(movie, std::string::npos);
  ASSERT_NE(index, std::string::npos);
  std::string overwritten = good;
  const size_t middle = (movie + index) / 2;
  for (size_t i = middle; i < middle + 300; ++i) overwritten[i] = static_cast<char>(0x5a ^ (i * 7));
  struct Case {
    const char* name;
    std::string bytes;
  } cases[] = {{"overwritten.avi", overwritten}, {"cut.avi", good.substr(0, (movie + index) / 2)}};
  // The cut file stops halfway between movi and idx1, so it has lost its index and the later part
  // of its frame data, while its headers still announce 30 frames.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = m_Folder.Path() + "/" + c.name;
    std::FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(c.bytes.data(), 1, c.bytes.size(), f);
    std::fclose(f);
    g_Lines.clear();
    int64_t nowUs = 0;
    VideoPlayer player;
    player.SetClock([&nowUs] { return nowUs; });
    ASSERT_TRUE(player.Open(path));
    std::vector<uint8_t> pixels(size_t(player.GetWidth()) * player.GetHeight() * 4);
    CorvaneTest::WaitLimit limit(std::chrono::seconds(20));
    bool ended = false;
    while (!ended && limit.Waiting("the damaged video's end")) {
      ended = player.Update(pixels.data());
      // The given clock moves 10 ms a turn while the loop sleeps 1 ms, so the 1.2 s video should
      // end after about 120 turns. The sleep also leaves the decoder thread time to run.
      nowUs += 10000;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_TRUE(ended) << "the video ends";
    // Several frames may be lost in one file, but the player must report the file just once.
    ASSERT_EQ(g_Lines.size(), 1u);
    EXPECT_NE(g_Lines[0].find(path), std::string::npos) << g_Lines[0];
  }
}

// The frame count in the headers of a file the writer made (the video's
// stream header comes first).
std::string WithFrameCount(std::string bytes, uint32_t frames) {
  const size_t main = bytes.find("avih");
  const size_t stream = bytes.find("strh");
  // Gives an empty string when a header is not found; the caller checks for that before using the
  // bytes.
  if (main == std::string::npos || stream == std::string::npos) return {};
  // A chunk starts with 8 bytes of name and size. The total frame count lies 16 bytes into the
  // main header's data, the stream's length 32 bytes into the stream header's. Both must change,
  // as either could be the one read. AVI numbers are little-endian, so the plain copy needs a
  // little-endian machine.
  std::memcpy(&bytes[main + 8 + 16], &frames, 4);
  std::memcpy(&bytes[stream + 8 + 32], &frames, 4);
  return bytes;
}

TEST_F(VideoPlayerFiles, OversizeFramesAndImpossibleCountsAreRefused) {
  AviSpec wide = Shape(25, 1, 2);
  // 4104 is just over the limit of 4096, and the small height leaves the width as the only reason
  // to refuse the file.
  wide.width = 4104;
  wide.height = 16;
  const std::string small = VideoTest::FileBytes(Make("small.avi", Shape(25, 1, 10)));
  struct Case {
    const char* name;
    std::string bytes;
    const char* reason;
  };
  const std::vector<Case> cases = {
      {"4104 wide", VideoTest::FileBytes(Make("wide.avi", wide)), "frames larger than 4096x4096"},
      // 40,000 s of frames in a few kilobytes.
      {"a million frames", WithFrameCount(small, 1000000), "impossible frame count"},
      {"a billion frames", WithFrameCount(small, 1000000000), "impossible frame count"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_FALSE(c.bytes.empty());
    const std::string path = m_Folder.Path() + "/refused.avi";
    std::ofstream(path, std::ios::binary | std::ios::trunc) << c.bytes;
    g_Lines.clear();
    VideoPlayer player;
    EXPECT_FALSE(player.Open(path));
    ASSERT_EQ(g_Lines.size(), 1u);
    EXPECT_EQ(g_Lines[0], "VideoPlayer: cannot open " + path + ": " + c.reason);
    // This logs a line of its own, so it has to come after the check that Open wrote exactly one.
    EXPECT_FALSE(player.OpenMemory(c.bytes.data(), c.bytes.size(), "memory")) << "from memory as well";
  }
  // The same file with its own count plays.
  VideoPlayer player;
  EXPECT_TRUE(player.OpenMemory(small.data(), small.size(), "small"));
  EXPECT_EQ(player.GetFrameCount(), 10u);
}

// CheckShape returns null for a shape that can play and a reason otherwise, so the limits are
// tried without files. The cases sit on both sides of them: 4096 pixels pass and 4097 do not; 1000
// frames need at least 1,000,000 us, which is 1000 frames a second; one day is the longest length.
TEST(AviFileShape, ImpossibleShapesAreRefused) {
  struct Case {
    int64_t width, height, frames, lengthUs;
    bool plays;
  };
  // The LL makes the product 64 bits wide: a day is 86,400,000,000 us, too large for 32.
  const int64_t day = 24LL * 3600 * 1000000;
  for (const Case& c : {Case{4096, 4096, 1, 40000, true}, Case{4097, 16, 10, 400000, false},
                        Case{16, 4097, 10, 400000, false}, Case{0, 16, 10, 400000, false},
                        Case{16, 16, 0, 400000, false}, Case{16, 16, -5, 400000, false},
                        Case{16, 16, (1 << 24) + 1, day, false}, Case{16, 16, 1000, 999999, false},
                        Case{16, 16, 1000, 1000000, true}, Case{16, 16, 10, 0, false},
                        Case{16, 16, 10, day + 1, false}, Case{16, 16, 10, day, true}}) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + ", " + std::to_string(c.frames) +
                 " frames, " + std::to_string(c.lengthUs) + " us");
    EXPECT_EQ(AviFile::CheckShape(c.width, c.height, c.frames, c.lengthUs) == nullptr, c.plays);
  }
}

TEST_F(VideoPlayerFiles, AFileWithoutSoundPlaysSilently) {
  const std::string path = Make("silent.avi", Shape(25, 1, 10));
  int64_t nowUs = 0;
  VideoPlayer player;
  player.SetClock([&nowUs] { return nowUs; });
  ASSERT_TRUE(player.Open(path));
  EXPECT_FALSE(player.HasSound());
  // A file that has no sound is normal and logs nothing.
  EXPECT_TRUE(g_Lines.empty());
  std::vector<uint8_t> pixels(player.GetWidth() * player.GetHeight() * 4);
  int updates = 0;
  for (; updates < 100; ++updates) {
    nowUs = updates * 20000;
    if (player.Update(pixels.data())) break;
    EXPECT_EQ(player.GetBlocksWritten(), 0u);
  }
  // Updates 0 to 19 run at 0 to 380 ms and show a picture; number 20, at 400 ms, reports the end
  // and leaves the loop before the count goes up.
  EXPECT_EQ(updates, 20) << "400 ms at 20 ms a step, the last frame at 380";
}

// ---- Sound on the loopback device ------------------------------------------

class VideoPlayerLoopback : public VideoPlayerFiles {
 protected:
  // The device's rate, not the files': the 22050 Hz sound is resampled to it on the way out.
  static constexpr int kRate = 44100;
  void SetUp() override {
    VideoPlayerFiles::SetUp();
    // A loopback device plays only when samples are asked of it, so sound time moves on in Render
    // and nowhere else, and tests know exactly how much has played.
    m_pDevice = alcLoopbackOpenDeviceSOFT(nullptr);
    ASSERT_NE(m_pDevice, nullptr);
    // Pairs of name and value, ended by 0. Render relies on this format: its buffer is two
    // interleaved floats for each sample frame.
    const ALCint attributes[] = {ALC_FORMAT_CHANNELS_SOFT, ALC_STEREO_SOFT, ALC_FORMAT_TYPE_SOFT, ALC_FLOAT_SOFT,
                                 ALC_FREQUENCY, kRate, 0};
    m_pContext = alcCreateContext(m_pDevice, attributes);
    ASSERT_NE(m_pContext, nullptr);
    // The context must be current before a test opens its player, so that the player's sound comes
    // out of this device.
    alcMakeContextCurrent(m_pContext);
  }
  void TearDown() override {
    // The order matters: the context is released, then destroyed, then its device closed. gtest
    // calls TearDown even after a failed SetUp, so either pointer may still be null.
    alcMakeContextCurrent(nullptr);
    if (m_pContext) alcDestroyContext(m_pContext);
    if (m_pDevice) alcCloseDevice(m_pDevice);
    VideoPlayerFiles::TearDown();
  }
  // Left channel of the next seconds the device plays.
  std::vector<float> Render(double seconds) {
    const size_t frames = static_cast<size_t>(seconds * kRate);
    std::vector<float> out(frames * 2);
    // The count is in sample frames, not floats: half a second is 22050 frames, which fill 44100
    // floats.
    alcRenderSamplesSOFT(m_pDevice, out.data(), static_cast<ALCsizei>(frames));
    std::vector<float> left(frames);
    for (size_t i = 0; i < frames; ++i) left[i] = out[2 * i];
    return left;
  }

  ALCdevice* m_pDevice = nullptr;
  ALCcontext* m_pContext = nullptr;
};

TEST_F(VideoPlayerLoopback, SoundGoesOutInARingOfFourAndStopsAtClose) {
  const std::string path = Make("tone.avi", Shape(25, 1, 100, 22050));
  int64_t nowUs = 0;
  VideoPlayer player;
  // The clock stays at 0 throughout, so the picture never moves on and the blocks sent depend only
  // on how many have played out.
  player.SetClock([&nowUs] { return nowUs; });
  ASSERT_TRUE(player.Open(path));
  ASSERT_TRUE(player.HasSound());
  // One block an update, never more than four in flight while none plays out.
  for (uint32_t i = 1; i <= 8; ++i) {
    ASSERT_FALSE(player.Update(nullptr));
    // The count goes 1, 2, 3, 4 and then stays at 4, because nothing has been rendered yet and all
    // four blocks are still in use.
    EXPECT_EQ(player.GetBlocksWritten(), std::min(i, 4u));
  }
  // A block is 8191 samples at 22050 Hz: once one has played, one more goes.
  const std::vector<float> played = Render(0.5);
  ASSERT_FALSE(player.Update(nullptr));
  // A block lasts 8191 / 22050 = 0.37 s, so half a second finishes the first but not the second.
  // One block is free, so the first Update sends one and the second sends none.
  EXPECT_EQ(player.GetBlocksWritten(), 5u);
  ASSERT_FALSE(player.Update(nullptr));
  EXPECT_EQ(player.GetBlocksWritten(), 5u);
  int crossings = 0;
  float peak = 0.0f;
  for (size_t i = 1; i < played.size(); ++i) {
    crossings += played[i - 1] < 0.0f && played[i] >= 0.0f;
    peak = std::max(peak, std::fabs(played[i]));
  }
  // Half a second at 440 Hz is about 220 crossings. The stretch spans the join between the first
  // two blocks, so a gap or a repeat there would shift the count too.
  EXPECT_NEAR(crossings / 0.5, 440.0, 6.0);
  EXPECT_GT(peak, 0.1f);
  // Closing stops the sound at once, the blocks still queued unplayed.
  player.Close();
  float after = 0.0f;
  // Five blocks are about 1.86 s of sound and only 0.5 s has played, so without the stop these 0.2
  // s would still carry the tone.
  for (float s : Render(0.2)) after = std::max(after, std::fabs(s));
  EXPECT_LT(after, 1e-4f);
}

}  // namespace
