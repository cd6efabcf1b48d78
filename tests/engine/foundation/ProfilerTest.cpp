/*
 * Checks the profiler's per-thread recording, its frame history and text report, and then the
 * plug-in that drives them from key presses and feeds a panel. Time comes from a fake clock moved
 * by hand, so expected durations are exact tick counts. A section leaves begin and end events with
 * the calling thread's analyzer, and CloseFrames turns them into frame statistics. GetFrameStats
 * gives those under the thread's own ids, while CollectFrame and CollectRange give them under ids
 * common to all threads. The profiler's state is static, so both fixtures reset it before and
 * after each test.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "engine/foundation/LogCapture.h"
#include "engine/foundation/FakeInput.h"
#include "engine/foundation/InputSources.h"
#include "engine/foundation/Profiler.h"
#include "engine/foundation/TestTree.h"
#include "platform/window/Window.h"

using namespace Corvane;
using Corvane::Test::ScopedLogCapture;
using Corvane::Test::ScopedLogThreshold;

namespace {

// Ticks are microseconds. A thread that sets its own time reads it instead
// of the shared time, so threads running at once get exact durations.
thread_local uint64_t t_uLocalTime = 0;

// A local time of 0 means "use the shared time", so a thread that wants its own time has to set a
// nonzero start. The shared time is atomic because several threads may read it.
class FakeClock : public IProfilerClock {
 public:
  uint64_t Now() override { return t_uLocalTime ? t_uLocalTime : m_uShared.load(); }
  uint64_t TicksPerSecond() override { return 1000000; }
  // Moves whichever time the calling thread reads. A worker with its own time therefore cannot
  // stretch a section that is open on another thread.
  void Advance(uint64_t ticks) {
    if (t_uLocalTime)
      t_uLocalTime += ticks;
    else
      m_uShared += ticks;
  }
  std::atomic<uint64_t> m_uShared{1000};
};

FakeClock* g_pClock = nullptr;

void Advance(uint64_t ticks) { g_pClock->Advance(ticks); }

// A section by explicit ids, for names chosen at run time.
void Section(const char* name, uint64_t ticks) {
  // Ids belong to one analyzer: the same name can have another id on another thread. Both lookups
  // and both events must therefore use this same analyzer.
  Profiler::Analyzer* a = Profiler::GetThreadAnalyzer();
  const int32_t id = a->GetSectionId(name);
  // The empty label matters later, because FindByName accepts only entries whose label name is
  // empty.
  const int32_t label = a->GetSectionId("");
  a->BeginSection(id, label);
  Advance(ticks);
  a->EndSection(id, label);
}

void Work(uint64_t ticks) {
  CV_PROFILE_SCOPE("Work");
  Advance(ticks);
}

// Each level spends `before` ticks, runs the next level, then `after` ticks.
void Recurse(int depth, uint64_t before, uint64_t after) {
  // The scope stays open across the inner calls, so a level at depth d lasts d * (before + after)
  // ticks, and the events of all levels nest under one name.
  CV_PROFILE_SCOPE("Recurse");
  Advance(before);
  if (depth > 1) Recurse(depth - 1, before, after);
  Advance(after);
}

// Looks up a collected frame, whose keys resolve through Profiler::GetSectionName. The result
// points into the map passed in, so callers keep the map in a variable if they use the pointer
// beyond one expression.
const SectionStats* FindByName(const SectionStatsMap& frame, const std::string& name) {
  for (const auto& [key, stats] : frame)
    if (Profiler::GetSectionName(key.iSection) == name && Profiler::GetSectionName(key.iLabel).empty()) return &stats;
  return nullptr;
}

// Looks up a frame taken from one analyzer, whose keys make sense only through that analyzer's
// GetName. Labels are ignored, so the first entry with the section name wins. The result points
// into the map, as with FindByName.
const SectionStats* FindLocal(Profiler::Analyzer* a, const SectionStatsMap& frame, const std::string& name) {
  for (const auto& [key, stats] : frame)
    if (a->GetName(key.iSection) == name) return &stats;
  return nullptr;
}

class ProfilerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Profiler::ResetForTest();
    g_pClock = &m_Clock;
    // The fake clock goes in before recording starts, so that every tick recorded by a test comes
    // from it.
    Profiler::SetClock(&m_Clock);
    Profiler::SetRecording(true);
  }
  void TearDown() override {
    Profiler::ResetForTest();
    // The clock is a member of the fixture and dies with it, so the static profiler must let go of
    // the pointer here.
    Profiler::SetClock(nullptr);
    g_pClock = nullptr;
  }
  FakeClock m_Clock;
};

}  // namespace

TEST_F(ProfilerTest, SequentialScopesOfOneNameAddUp) {
  // Fetching the analyzer first opens the thread's frame, so the 5 ticks that follow already count
  // towards it: 5 + 3 + 7 = 15 for "Frame".
  Profiler::Analyzer* main = Profiler::GetThreadAnalyzer();
  Advance(5);
  Work(3);
  Work(7);
  Profiler::CloseFrames();

  const SectionStatsMap frame = main->GetFrameStats(0);
  const SectionStats* work = FindLocal(main, frame, "Work");
  ASSERT_NE(work, nullptr);
  EXPECT_EQ(work->uCount, 2u);
  EXPECT_EQ(work->uTotal, 10u);
  EXPECT_EQ(work->uMin, 3u);
  EXPECT_EQ(work->uMax, 7u);
  const SectionStats* whole = FindLocal(main, frame, "Frame");
  ASSERT_NE(whole, nullptr);
  EXPECT_EQ(whole->uCount, 1u);
  EXPECT_EQ(whole->uTotal, 15u);

  // The collected form carries counts and totals only.
  const std::vector<SectionStatsMap> collected = Profiler::CollectFrame(0);
  ASSERT_EQ(collected.size(), 1u);
  const SectionStats* summed = FindByName(collected[0], "Work");
  ASSERT_NE(summed, nullptr);
  EXPECT_EQ(summed->uCount, 2u);
  EXPECT_EQ(summed->uTotal, 10u);
}

TEST_F(ProfilerTest, NestedScopesOfOneNamePairInnermostFirst) {
  Profiler::Analyzer* main = Profiler::GetThreadAnalyzer();
  // Levels last 5 (innermost), 10 and 15 ticks.
  Recurse(3, 4, 1);
  Profiler::CloseFrames();
  const SectionStatsMap frame = main->GetFrameStats(0);
  const SectionStats* s = FindLocal(main, frame, "Recurse");
  ASSERT_NE(s, nullptr);
  // One entry covers all three levels. Its total of 5 + 10 + 15 = 30 counts inner time again in
  // each outer level, so it exceeds the 15 ticks that really passed.
  EXPECT_EQ(s->uCount, 3u);
  EXPECT_EQ(s->uTotal, 30u);
  EXPECT_EQ(s->uMin, 5u);
  EXPECT_EQ(s->uMax, 15u);
}

TEST_F(ProfilerTest, UnmatchedEventsAddNothing) {
  Profiler::Analyzer* a = Profiler::GetThreadAnalyzer();
  const int32_t lone = a->GetSectionId("LoneEnd");
  const int32_t open = a->GetSectionId("NeverClosed");
  const int32_t twice = a->GetSectionId("ClosedTwice");
  const int32_t label = a->GetSectionId("");
  // An end with no begin before it. Looking up the id above is not enough to make an entry appear
  // in the frame.
  a->EndSection(lone, label);
  a->BeginSection(twice, label);
  Advance(4);
  a->EndSection(twice, label);
  Advance(4);
  a->EndSection(twice, label);  // its begin is already paired
  a->BeginSection(open, label);
  Advance(2);
  Profiler::CloseFrames();

  const SectionStatsMap frame = a->GetFrameStats(0);
  EXPECT_EQ(FindLocal(a, frame, "LoneEnd"), nullptr);
  EXPECT_EQ(FindLocal(a, frame, "NeverClosed"), nullptr);
  const SectionStats* s = FindLocal(a, frame, "ClosedTwice");
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->uCount, 1u);
  // Only the first end counts. Had the second one been paired with the same begin, 8 ticks would
  // show up here as well.
  EXPECT_EQ(s->uTotal, 4u);
  // The unclosed begin does not leak into the next frame.
  Profiler::CloseFrames();
  EXPECT_EQ(FindLocal(a, a->GetFrameStats(0), "NeverClosed"), nullptr);
}

TEST_F(ProfilerTest, ThreadsRecordApartAndCollectUnderTheFirstThreadsNames) {
  // The main thread asks for its analyzer before the workers start, which gives it index 0 and
  // makes its names the ones used for collected frames.
  Profiler::Analyzer* main = Profiler::GetThreadAnalyzer();
  constexpr int THREADS = 4;
  constexpr int REPEATS = 50;
  std::atomic<int> ready{0};
  uint32_t index[THREADS] = {};
  std::vector<std::thread> threads;
  for (int w = 0; w < THREADS; ++w) {
    threads.emplace_back([&, w] {
      // Nonzero, so this worker leaves the shared time and its durations do not depend on how the
      // threads interleave.
      t_uLocalTime = 1000;
      // Different numbers of earlier names give "Work" a different id per thread.
      for (int j = 0; j < w; ++j) Section(("Pad" + std::to_string(j)).c_str(), 1);
      Section(("Only" + std::to_string(w)).c_str(), 100 + w);
      // A simple barrier: no worker starts its "Work" loop before all four have arrived, so the
      // loops have a chance to overlap.
      ++ready;
      while (ready.load() < THREADS) std::this_thread::yield();
      for (int r = 0; r < REPEATS; ++r) Work(static_cast<uint64_t>(w + 1));
      // The order in which workers get their analyzers is not fixed, so each one notes its own
      // index in its own slot. The main thread reads the slots only after joining.
      index[w] = Profiler::GetThreadAnalyzer()->GetThreadIndex();
    });
  }
  for (std::thread& t : threads) t.join();
  // A thread that never opens a scope gets no analyzer.
  std::thread([] {}).join();
  // The main thread and four workers make 5. The empty thread above must not raise the count, and
  // the analyzers of finished threads still count.
  ASSERT_EQ(Profiler::GetThreadCount(), 1u + THREADS);
  EXPECT_EQ(main->GetThreadIndex(), 0u);

  Profiler::CloseFrames();
  const std::vector<SectionStatsMap> frames = Profiler::CollectFrame(0);
  ASSERT_EQ(frames.size(), 1u + THREADS);
  EXPECT_EQ(frames[0].size(), 1u);  // the main thread's frame only
  for (int w = 0; w < THREADS; ++w) {
    ASSERT_GE(index[w], 1u);
    const SectionStatsMap& f = frames[index[w]];
    const SectionStats* work = FindByName(f, "Work");
    ASSERT_NE(work, nullptr) << w;
    EXPECT_EQ(work->uCount, static_cast<uint32_t>(REPEATS));
    // Worker w runs 50 scopes of w + 1 ticks, for instance 50 * 3 = 150 for w = 2. A mix-up of ids
    // between threads would show as a wrong total or a missing name.
    EXPECT_EQ(work->uTotal, static_cast<uint64_t>(REPEATS * (w + 1)));
    const SectionStats* own = FindByName(f, "Only" + std::to_string(w));
    ASSERT_NE(own, nullptr) << w;
    EXPECT_EQ(own->uTotal, static_cast<uint64_t>(100 + w));
    // Frame, the pads, "Only<w>" and "Work".
    EXPECT_EQ(f.size(), static_cast<size_t>(w + 3)) << w;
  }

  // Thread 0 has nothing but its frame section, so the report skips it and lists the workers
  // alone.
  const std::string report = Profiler::GetReport(0);
  EXPECT_EQ(report.find("--- Thread 0 ---"), std::string::npos) << report;
  for (int w = 0; w < THREADS; ++w)
    EXPECT_NE(report.find("--- Thread " + std::to_string(index[w]) + " ---\n"), std::string::npos) << report;
}

TEST_F(ProfilerTest, HistoryKeepsTheLast600Frames) {
  Profiler::Analyzer* main = Profiler::GetThreadAnalyzer();
  Section("Step", 1);
  Profiler::CloseFrames();
  // Right after the first closed frame: k = 0 is that frame, 599 an empty slot.
  ASSERT_NE(FindByName(Profiler::CollectFrame(0)[0], "Step"), nullptr);
  EXPECT_TRUE(Profiler::CollectFrame(599)[0].empty());

  // Frames 2..700: frame f has one "Step" of f ticks.
  for (uint64_t f = 2; f <= 700; ++f) {
    Section("Step", f);
    Profiler::CloseFrames();
  }
  // With 700 frames closed, k frames back is frame 700 - k, down to frame 101 at k = 599. Any
  // larger k, up to the largest 32-bit value, gives that oldest frame instead of an empty one.
  struct Case {
    uint32_t k;
    uint64_t ticks;
  } cases[] = {{0, 700}, {1, 699}, {598, 102}, {599, 101}, {600, 101}, {5000, 101}, {0xFFFFFFFFu, 101}};
  for (const Case& c : cases) {
    const std::vector<SectionStatsMap> frames = Profiler::CollectFrame(c.k);
    ASSERT_EQ(frames.size(), 1u);
    const SectionStats* s = FindByName(frames[0], "Step");
    ASSERT_NE(s, nullptr) << c.k;
    EXPECT_EQ(s->uTotal, c.ticks) << c.k;
    EXPECT_EQ(s->uCount, 1u) << c.k;
  }
  EXPECT_EQ(FindLocal(main, main->GetFrameStats(599), "Step")->uTotal, 101u);

  // A range sums counts and totals, in either order of its ends.
  for (auto [a, b] : {std::pair<uint32_t, uint32_t>{0, 2}, {2, 0}}) {
    const std::vector<SectionStatsMap> sums = Profiler::CollectRange(a, b);
    const SectionStats* s = FindByName(sums[0], "Step");
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->uCount, 3u);
    EXPECT_EQ(s->uTotal, 700u + 699u + 698u);
  }
  // The far end is cut to the history, and the oldest frame is not counted repeatedly for the
  // excess: frames 101 to 700 are 600 frames, and 801 * 600 / 2 = 240300 ticks.
  const std::vector<SectionStatsMap> whole = Profiler::CollectRange(0, 100000);
  const SectionStats* all = FindByName(whole[0], "Step");
  ASSERT_NE(all, nullptr);
  EXPECT_EQ(all->uCount, 600u);
  EXPECT_EQ(all->uTotal, (101u + 700u) * 600u / 2u);
}

TEST_F(ProfilerTest, ReportListsThe25CostliestLargestFirst) {
  Profiler::GetThreadAnalyzer();
  // 30 sections with totals 1..30 ms, opened in a scrambled order.
  for (int i = 0; i < 30; ++i) {
    // 7 and 30 share no factor, so n takes each value from 1 to 30 once, in the order 1, 8, 15,
    // 22, 29, 6 and so on. The report's order must therefore come from sorting.
    const int n = (i * 7) % 30 + 1;
    Section(("S" + std::to_string(n)).c_str(), static_cast<uint64_t>(n) * 1000);
  }
  Section("S30", 500);  // a second call: 30.50 ms in 2
  Profiler::CloseFrames();

  // The frame section takes one of the 25 places and is the costliest: 1 + 2 + ... + 30 = 465 ms
  // plus the extra 0.50. Times are printed in milliseconds with two decimals, followed by the call
  // count.
  std::string expected = "--- Thread 0 ---\n-Frame: 465.50 (1)\n-S30: 30.50 (2)\n";
  // "Frame", "S30" and the 23 sections from "S29" to "S7" fill the 25 lines, so "S6" is the first
  // one left out.
  for (int n = 29; n >= 7; --n) expected += "-S" + std::to_string(n) + ": " + std::to_string(n) + ".00 (1)\n";
  EXPECT_EQ(Profiler::GetReport(0), expected);
}

TEST_F(ProfilerTest, ReportLeavesOutThreadsWithOnlyTheirFrame) {
  Profiler::GetThreadAnalyzer();
  Advance(10);
  Profiler::CloseFrames();
  // A frame of 10 ticks was recorded, yet the thread's heading is missing too, since no other
  // section ran.
  EXPECT_EQ(Profiler::GetReport(0), "");
  Section("One", 2000);
  Advance(500);
  Profiler::CloseFrames();
  EXPECT_EQ(Profiler::GetReport(0), "--- Thread 0 ---\n-Frame: 2.50 (1)\n-One: 2.00 (1)\n");
  // The argument counts frames back, so 1 is now the earlier frame that held no sections.
  EXPECT_EQ(Profiler::GetReport(1), "");
}

TEST_F(ProfilerTest, RecordingOffRecordsNothing) {
  Profiler::Analyzer* main = Profiler::GetThreadAnalyzer();
  Profiler::SetRecording(false);
  // Dropping discards the events so far and opens a new frame, which leaves exactly one event to
  // compare against.
  Profiler::DropFrames();
  ASSERT_EQ(main->GetEventCount(), 1u);  // the frame's own begin
  for (int i = 0; i < 100; ++i) Work(1);
  Recurse(4, 1, 1);
  EXPECT_EQ(main->GetEventCount(), 1u);
  // A thread that only opens scopes while recording is off gets no analyzer.
  std::thread([] { Work(1); }).join();
  EXPECT_EQ(Profiler::GetThreadCount(), 1u);

  // A scope opened while off records no end when recording starts inside it.
  {
    CV_PROFILE_SCOPE("Straddle");
    Profiler::SetRecording(true);
  }
  // Whether a scope records is settled when it opens. An end written here would have no begin to
  // pair with.
  EXPECT_EQ(main->GetEventCount(), 1u);
  Work(1);
  // One recorded scope adds two events, its begin and its end.
  EXPECT_EQ(main->GetEventCount(), 3u);
}

TEST_F(ProfilerTest, EventListKeepsItsCapacity) {
  Profiler::Analyzer* main = Profiler::GetThreadAnalyzer();
  EXPECT_GE(main->GetEventCapacity(), Profiler::EVENT_CAPACITY);
  for (int i = 0; i < 1500; ++i) Work(1);
  const size_t grown = main->GetEventCapacity();
  // 1500 scopes give 3000 events, and the frame's own begin makes 3001.
  EXPECT_GE(grown, 3001u);
  Profiler::CloseFrames();
  EXPECT_EQ(main->GetEventCount(), 1u);
  // Closing a frame empties the list down to the next frame's begin but keeps the memory, so later
  // frames of the same size need no new allocation.
  EXPECT_EQ(main->GetEventCapacity(), grown);
  EXPECT_EQ(FindLocal(main, main->GetFrameStats(0), "Work")->uCount, 1500u);
  Profiler::DropFrames();
  EXPECT_GE(main->GetEventCapacity(), Profiler::EVENT_CAPACITY);
}

// ------------------------------------------------------------ the plug-in

namespace {

using CorvaneTest::FakeInput;

// Runs the profiler as a plug-in inside a small tree, next to a fake input whose key states the
// tests set. Unlike ProfilerTest it leaves recording off, because switching it on is part of what
// is tested.
class ProfilerPluginTest : public CorvaneTest::TreeTest {
 protected:
  void SetUp() override {
    TreeTest::SetUp();
    Profiler::ResetForTest();
    g_pClock = &m_Clock;
    Profiler::SetClock(&m_Clock);
    m_pProfiler = RegisterPlugin<Profiler>(m_pRoot);
    m_pInput = RegisterPlugin<FakeInput>(m_pRoot);
    // Both plug-ins must be registered before this call, since building the matrix closes
    // registration. Collecting and initialising the plug-ins follows, and m_pProfiler and m_pInput
    // stay valid for the test.
    BuildTypeMatrix();
    m_pRoot->CollectPlugins();
    m_pRoot->Init();
    m_pRoot->onAllPluginsInit();
  }
  void TearDown() override {
    // The plug-ins shut down and the tree goes away while the fake clock is still set. Only then
    // are the profiler's state and clock pointer cleared.
    m_pRoot->onPreUninit();
    m_pRoot->Uninit();
    TreeTest::TearDown();
    Profiler::ResetForTest();
    Profiler::SetClock(nullptr);
    g_pClock = nullptr;
  }
  // Sets the raw state bits that the next Update reads. A test clears them with Keys(0, 0) before
  // a further Update that should not see the press.
  void Keys(uint8_t control, uint8_t f9) {
    m_pInput->m_aKeys[Platform::VK_CONTROL] = control;
    m_pInput->m_aKeys[Platform::VK_F9] = f9;
  }
  // Calls "Show" through its reflection record, so its registration is tested along with its
  // behaviour. A failed ASSERT here leaves only this helper, not the calling test.
  void Show(std::vector<Variant> args) {
    const FunctionInfo* f = FindFunctionInfo(m_pProfiler->GetTypeIndex(), "Show");
    ASSERT_NE(f, nullptr);
    Variant result;
    (m_pProfiler->*(f->handler))(&result, static_cast<uint32_t>(args.size()), args.empty() ? nullptr : args.data());
  }
  FakeClock m_Clock;
  Profiler* m_pProfiler = nullptr;
  FakeInput* m_pInput = nullptr;
};

}  // namespace

TEST_F(ProfilerPluginTest, IsTheRegisteredSingleton) {
  EXPECT_EQ(Profiler::Get(), m_pProfiler);
  EXPECT_EQ(GetPluginNode<Profiler>(), m_pProfiler);
  EXPECT_STREQ(m_pProfiler->GetClassName(), "ProfilerBase");
  EXPECT_FALSE(Profiler::IsRecording());
}

TEST_F(ProfilerPluginTest, ControlF9TogglesRecordingAndLogsIt) {
  ScopedLogThreshold threshold(LOG_DEBUG);
  ScopedLogCapture log;
  const std::string on = "Corvane::Profiler::Update(369)->Info: Profiler recording on";
  const std::string off = "Corvane::Profiler::Update(369)->Info: Profiler recording off";

  m_pProfiler->Update();  // not recording: the frame is dropped
  EXPECT_TRUE(Profiler::CollectFrame(0)[0].empty());

  // A toggle needs Control with the held bit and F9 with the pressed bit in the same Update. The
  // last row shows that F9 need not still be down.
  struct Step {
    uint8_t control, f9;
    bool recording;
  } steps[] = {
      {0, KEY_PRESSED | KEY_HELD, false},             // F9 alone
      {KEY_HELD, KEY_HELD, false},                    // F9 held from before
      {KEY_PRESSED, KEY_PRESSED, false},              // Control not held
      {KEY_HELD, KEY_PRESSED | KEY_HELD, true},       // Control+F9
      {KEY_HELD, KEY_HELD, true},                     // still held: no second toggle
      {KEY_HELD, KEY_PRESSED | KEY_RELEASED, false},  // tapped between two frames
  };
  for (const Step& s : steps) {
    Keys(s.control, s.f9);
    m_pProfiler->Update();
    EXPECT_EQ(Profiler::IsRecording(), s.recording) << int(s.control) << " " << int(s.f9);
  }
  EXPECT_EQ(log.CountContaining(on, LOG_INFO), 1u);
  EXPECT_EQ(log.CountContaining(off, LOG_INFO), 1u);
  // Six updates toggle twice, so there must be exactly two messages, "on" before "off".
  const std::vector<std::string> texts = log.Texts();
  ASSERT_EQ(texts.size(), 2u);
  EXPECT_EQ(texts[0], on);
  EXPECT_EQ(texts[1], off);
}

TEST_F(ProfilerPluginTest, RecordedFramesReachTheHistoryAndTheFrameTime) {
  Keys(KEY_HELD, KEY_PRESSED | KEY_HELD);
  m_pProfiler->Update();  // switches on and closes a first frame
  Keys(0, 0);
  for (int i = 0; i < 3; ++i) {
    Work(2000);
    // 2000 + 14667 = 16667 ticks, which is the 16.667 ms expected as the frame time.
    Advance(14667);
    m_pProfiler->Update();
  }
  EXPECT_FLOAT_EQ(m_pProfiler->GetLastFrameTime(), 16.667f);
  // The last three frames are the ones from the loop. The frame closed by the switching Update
  // lies one further back and is left out.
  const std::vector<SectionStatsMap> recorded = Profiler::CollectRange(0, 2);
  const SectionStats* work = FindByName(recorded[0], "Work");
  ASSERT_NE(work, nullptr);
  EXPECT_EQ(work->uCount, 3u);

  // Switched off: frames are dropped and the history stays as it was.
  Keys(KEY_HELD, KEY_PRESSED);
  m_pProfiler->Update();
  Keys(0, 0);
  Profiler::SetRecording(true);  // lets the scope record, as if switched back on mid-frame
  Work(5000);
  Profiler::SetRecording(false);
  m_pProfiler->Update();
  // Still the 2000 ticks of the last recorded frame. A total of 5000 would mean that the frame
  // ended with recording off had entered the history.
  EXPECT_EQ(FindByName(Profiler::CollectFrame(0)[0], "Work")->uTotal, 2000u);
}

TEST_F(ProfilerPluginTest, ShowLogsTheRequestedFrames) {
  ScopedLogThreshold threshold(LOG_DEBUG);
  Profiler::SetRecording(true);
  Profiler::GetThreadAnalyzer();
  // Ten frames; frame f (k = 9 - f frames back) holds one section "F<f>".
  for (int f = 0; f < 10; ++f) {
    Section(("F" + std::to_string(f)).c_str(), 1000);
    Profiler::CloseFrames();
  }
  // One argument k selects the frame k back, so 3 gives F6. With two, the range runs from the
  // first to the second: 2 and 5 give F7 back to F4. A second argument not above the first is
  // ignored, so 5 and 2 give F4 alone. Beyond the history nothing is shown, whereas CollectFrame
  // falls back to the oldest frame.
  struct Case {
    std::vector<Variant> args;
    std::vector<std::string> shown;
  } cases[] = {
      {{}, {"F0", "F1", "F2", "F3", "F4", "F5", "F6", "F7", "F8", "F9"}},
      {{Variant(int32_t(0))}, {"F9"}},
      {{Variant(int32_t(3))}, {"F6"}},
      {{Variant(int32_t(5)), Variant(int32_t(2))}, {"F4"}},
      {{Variant(int32_t(5)), Variant(int32_t(5))}, {"F4"}},
      {{Variant(int32_t(2)), Variant(int32_t(5))}, {"F4", "F5", "F6", "F7"}},
      {{Variant(int32_t(700))}, {}},
  };
  for (const Case& c : cases) {
    ScopedLogCapture log;
    Show(c.args);
    std::string all;
    for (const std::string& t : log.Texts()) all += t + "\n";
    // All ten names are checked for each case, so a frame shown without being asked for fails just
    // like a missing one.
    for (int f = 0; f < 10; ++f) {
      const std::string line = "Info: -F" + std::to_string(f) + ": ";
      bool want = false;
      for (const std::string& s : c.shown) want = want || s == "F" + std::to_string(f);
      EXPECT_EQ(all.find(line) != std::string::npos, want) << c.args.size() << " args, F" << f << "\n" << all;
    }
    if (c.shown.empty()) {
      EXPECT_EQ(log.Count(), 0u) << all;
      continue;
    }
    // One line per log call, each at the Info level.
    for (const auto& line : log.Lines()) {
      EXPECT_EQ(line.iLevel, LOG_INFO);
      EXPECT_EQ(line.sText.find('\n'), std::string::npos);
    }
    ASSERT_FALSE(log.Texts().empty()) << c.args.size() << " args";
    EXPECT_EQ(log.Texts().front(), "Info: --- Thread 0 ---");
    // Each frame lasts 1000 ticks, or 1 ms, so a sum over n frames reads "n.00 (n)", such as "4.00
    // (4)" for the range 2 to 5.
    const std::string frameLine =
        "Info: -Frame: " + std::to_string(c.shown.size()) + ".00 (" + std::to_string(c.shown.size()) + ")";
    EXPECT_TRUE(log.Contains(frameLine)) << all;
  }
}

namespace {

// A panel that records what the profiler tells it.
class FakePanel : public IProfilerPanel {
 public:
  // The counter lives outside the panel, so a test can still see after the deletion that it
  // happened.
  explicit FakePanel(int* alive) : m_pAlive(alive) { ++*m_pAlive; }
  ~FakePanel() override { --*m_pAlive; }
  void SetShown(bool shown) override { m_bShown = shown; }
  bool IsShown() const override { return m_bShown; }
  void AddFrameTime(float ms) override { m_aTimes.push_back(ms); }
  bool m_bShown = false;
  std::vector<float> m_aTimes;
  int* m_pAlive;
};

// Hands out panels that the profiler then owns. m_pLast only observes and dangles once the panel
// is deleted, and the factory must outlive its panels because they count down m_iAlive.
class FakePanelFactory : public IProfilerPanelFactory {
 public:
  IProfilerPanel* CreateProfilerPanel(const char* name) override {
    m_sName = name;
    m_pLast = new FakePanel(&m_iAlive);
    return m_pLast;
  }
  std::string m_sName;
  FakePanel* m_pLast = nullptr;
  int m_iAlive = 0;
};

}  // namespace

TEST_F(ProfilerPluginTest, ControlF11TogglesThePanelThatRecordedFramesFeed) {
  FakePanelFactory factory;
  SetProfilerPanelFactory(&factory);
  ASSERT_NE(m_pProfiler->GetPanel(), nullptr);  // made on demand once a GUI offers one
  FakePanel* panel = factory.m_pLast;
  EXPECT_EQ(factory.m_sName, "Profiler");
  EXPECT_FALSE(panel->IsShown());

  // The same rule as for F9: Control held and F11 newly pressed. The last row hides the panel
  // again, so the frame times below reach a hidden panel.
  struct Step {
    uint8_t control, f11;
    bool shown;
  } steps[] = {
      {0, KEY_PRESSED | KEY_HELD, false},         // F11 alone
      {KEY_HELD, KEY_PRESSED | KEY_HELD, true},   // Control+F11
      {KEY_HELD, KEY_HELD, true},                 // held: no second toggle
      {KEY_PRESSED, KEY_PRESSED, true},           // Control not held yet
      {KEY_HELD, KEY_PRESSED | KEY_HELD, false},  // Control+F11 again
  };
  for (const Step& s : steps) {
    m_pInput->m_aKeys[Platform::VK_CONTROL] = s.control;
    m_pInput->m_aKeys[Platform::VK_F11] = s.f11;
    m_pProfiler->Update();
    EXPECT_EQ(panel->IsShown(), s.shown) << int(s.control) << " " << int(s.f11);
  }
  EXPECT_TRUE(panel->m_aTimes.empty()) << "not recording: nothing reaches the graph";

  m_pInput->m_aKeys[Platform::VK_CONTROL] = KEY_HELD;
  m_pInput->m_aKeys[Platform::VK_F9] = KEY_PRESSED | KEY_HELD;
  m_pInput->m_aKeys[Platform::VK_F11] = 0;
  m_pProfiler->Update();
  m_pInput->m_aKeys[Platform::VK_CONTROL] = m_pInput->m_aKeys[Platform::VK_F9] = 0;
  for (uint64_t ms : {10, 25}) {
    Advance(ms * 1000);
    m_pProfiler->Update();
  }
  // The Update that switches recording on already reports a frame, so the 10 and 25 ms frames are
  // entries 1 and 2.
  ASSERT_EQ(panel->m_aTimes.size(), 3u);
  EXPECT_FLOAT_EQ(panel->m_aTimes[1], 10.0f);
  EXPECT_FLOAT_EQ(panel->m_aTimes[2], 25.0f);

  // Done here, ahead of TearDown, because the factory is local to this test and the panel's
  // destructor writes to its counter. TearDown calls onPreUninit a second time, so a repeat call
  // has to be harmless.
  m_pProfiler->onPreUninit();  // the owner deletes its panel
  EXPECT_EQ(factory.m_iAlive, 0);
  SetProfilerPanelFactory(nullptr);
}
