// A memory soak of the demo mission on the null device: creatures are spawned
// all the time and killed after a life of 10 to 16 s of play, so that 60 to
// 70 are alive (about 5 spawned a second, 3,000 in ten minutes); the player
// is made invulnerable so the mission goes on.
//
// Every 10 s of play it notes the process's resident size, the heap in use
// (malloc's count) and the lengths of the lists a crowd fills: the scene's
// regular and volatile objects, its add queue and the creatures alive or
// dying. The run ends with the notes and the summary: the growth after the
// first 3 minutes and the growth of the resident size and the heap over the
// last 20 minutes (the last two thirds of a shorter run). Goal: at most 2 MB
// over the last 20 minutes of a 30-minute soak.
//
// Usage: bench_soak [--minutes=N] [--opengl] (minutes of play at the fixed
// frame step, 30 without it; the OpenGL device through EGL instead of the null
// device, so that the renderer's own pools and caches take part).
#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "BenchClock.h"
#include "BenchCreatures.h"
#include "BenchGoals.h"
#include "engine/resources/Scene.h"
#include "engine/resources/SceneManager.h"
#include "game/app/Game.h"
#include "game/characters/Character.h"
#include "game/characters/Damage.h"
#include "host/EngineHost.h"

namespace {

using namespace Corvane;
using CorvaneBench::Clock;
using CorvaneBench::LoadLimit;

constexpr int kCreatureType = 5;         // the demo's zombies
constexpr uint64_t kFramesPerSecond = 60;  // the host's fixed step
constexpr uint64_t kNoteFrames = 10 * kFramesPerSecond;
constexpr size_t kAliveLow = 60, kAliveHigh = 70;
constexpr uint64_t kSpawnEvery = kFramesPerSecond / 5;
constexpr double kGoalMb = 2.0;

struct Note {
  double minute = 0.0;
  double residentMb = 0.0;
  double heapMb = 0.0;
  size_t objects = 0, volatiles = 0, queued = 0, alive = 0, dying = 0;
  uint64_t spawned = 0, wadings = 0;
};

double ResidentMb() {
  long pages = 0, resident = 0;
  if (FILE* f = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(f);
  }
  return double(resident) * double(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

double HeapMb() {
  const struct mallinfo2 info = mallinfo2();
  return double(info.uordblks + info.hblkhd) / (1024.0 * 1024.0);
}

struct Creature {
  Character* pCharacter = nullptr;
  uint64_t deathFrame = 0;
  bool bWading = false;
};

bool FlagGiven(int argc, char** argv, const char* flag) {
  for (int i = 1; i < argc; ++i)
    if (std::strcmp(argv[i], flag) == 0) return true;
  return false;
}

int MinutesAsked(int argc, char** argv) {
  const char* flag = "--minutes=";
  int minutes = 30;
  for (int i = 1; i < argc; ++i)
    if (std::strncmp(argv[i], flag, std::strlen(flag)) == 0) minutes = std::atoi(argv[i] + std::strlen(flag));
  return minutes > 0 ? minutes : 1;
}

// The note nearest to minute (the first when none is as late).
const Note& NoteAt(const std::vector<Note>& notes, double minute) {
  for (const Note& note : notes)
    if (note.minute >= minute) return note;
  return notes.back();
}

void PrintReport(const std::vector<Note>& notes, int minutes, double wallS) {
  std::printf("\nSoak of %d minutes of play (%.0f s of wall time):\n", minutes, wallS);
  std::printf("  minute  resident_MB  heap_MB  objects  volatiles  queued  alive  dying  spawned  wadings\n");
  for (const Note& n : notes)
    std::printf("  %6.2f  %11.1f  %7.1f  %7zu  %9zu  %6zu  %5zu  %5zu  %7llu  %7llu\n", n.minute, n.residentMb,
                n.heapMb, n.objects, n.volatiles, n.queued, n.alive, n.dying,
                static_cast<unsigned long long>(n.spawned), static_cast<unsigned long long>(n.wadings));
  CorvaneBench::Goals& goals = CorvaneBench::Goals::Get();
  const auto forScale = [&](const char* name, double value) {
    goals.Note(name, value, CorvaneBench::GoalKind::NONE, 0.0, " MB");
  };
  forScale("resident_mb", notes.back().residentMb);
  if (minutes <= 3) {
    std::printf("  (a run of more than 3 minutes shows the growth after its start)\n");
    return;
  }
  const Note& last = notes.back();
  const Note& three = NoteAt(notes, 3.0);
  const double windowStart = minutes >= 23 ? double(minutes - 20) : 3.0 + double(minutes - 3) / 3.0;
  const Note& from = NoteAt(notes, windowStart);
  double low = from.residentMb, high = from.residentMb;
  for (const Note& n : notes)
    if (n.minute >= from.minute) {
      low = std::min(low, n.residentMb);
      high = std::max(high, n.residentMb);
    }
  std::printf("  the growth is measured over minutes %.1f to %.1f\n", from.minute, last.minute);
  forScale("resident_after_minute_3", last.residentMb - three.residentMb);
  forScale("heap_after_minute_3", last.heapMb - three.heapMb);
  forScale("resident_range", high - low);
  // Once the crowd has settled, the process keeps its memory level.
  goals.Note("resident_growth", last.residentMb - from.residentMb, CorvaneBench::GoalKind::AT_MOST, kGoalMb, " MB");
  goals.Note("heap_growth", last.heapMb - from.heapMb, CorvaneBench::GoalKind::AT_MOST, kGoalMb, " MB");
}

}  // namespace

int main(int argc, char** argv) {
  const int minutes = MinutesAsked(argc, argv);
  const uint64_t playFrames = uint64_t(minutes) * 60 * kFramesPerSecond;
  CorvaneTest::HostOptions options = CorvaneTest::ProgramOnNullDevice(SOAK_BENCH_DATA_DIR, 100000000);
  options.openGL = FlagGiven(argc, argv, "--opengl");
  std::mt19937 random(55);
  std::uniform_real_distribution<float> ground(-28.0f, 28.0f);
  std::uniform_int_distribution<uint64_t> life(10 * kFramesPerSecond, 16 * kFramesPerSecond);
  std::vector<Creature> alive;
  std::vector<Character*> dying;
  std::vector<Note> notes;
  uint64_t startFrame = 0, spawned = 0, wadings = 0;  // wadings: times a creature went into water
  bool failed = false;
  const LoadLimit load;
  const Clock::time_point started = Clock::now();
  options.onFrame = [&](uint64_t frame) {
    Game* game = Game::Get();
    if (!game || game->GetState() != GS_GAME || !game->IsMapReady()) {
      if (!startFrame && load.Waiting()) return true;
      std::fprintf(stderr, startFrame ? "the mission ended during the soak\n" : "out of time waiting for the demo mission\n");
      failed = true;
      return false;
    }
    CorvaneBench::KeepPlayersAlive(game);
    if (!startFrame) startFrame = frame;
    const uint64_t played = frame - startFrame;
    // Deaths, then the dead that have left the scene are let go.
    for (size_t i = 0; i < alive.size();) {
      Character* c = alive[i].pCharacter;
      if (c->IsWading() && !alive[i].bWading) ++wadings;
      alive[i].bWading = c->IsWading();
      if (played >= alive[i].deathFrame || c->GetHealth() <= 0.0f || !c->IsInScene()) {
        if (c->GetHealth() > 0.0f) c->ApplyDamage(DT_NORMAL, 1.0e6f, 0.0f, nullptr, -1, false, false, true, 0.0f);
        dying.push_back(c);
        alive[i] = alive.back();
        alive.pop_back();
      } else {
        ++i;
      }
    }
    for (size_t i = 0; i < dying.size();) {
      if (!dying[i]->IsInScene() || dying[i]->IsDeleted()) {
        dying[i]->Release();
        dying[i] = dying.back();
        dying.pop_back();
      } else {
        ++i;
      }
    }
    if (alive.size() < kAliveLow || (alive.size() < kAliveHigh && played % kSpawnEvery == 0)) {
      const Vector2 place(ground(random), ground(random));
      auto* creature = dynamic_cast<Character*>(game->SpawnCreature(place, float(spawned * 37 % 360), kCreatureType, 0, 0));
      if (creature) {
        creature->AddRef();
        alive.push_back({creature, played + life(random)});
        ++spawned;
      }
    }
    if (played % kNoteFrames == 0) {
      Note note;
      note.minute = double(played) / double(60 * kFramesPerSecond);
      note.residentMb = ResidentMb();
      note.heapMb = HeapMb();
      if (SceneManager* scenes = SceneManager::Get())
        if (Scene* scene = scenes->GetMainScene()) {
          note.objects = scene->GetObjects().size();
          note.volatiles = scene->GetVolatileObjects().size();
          note.queued = scene->GetAddQueueSize();
        }
      note.alive = alive.size();
      note.dying = dying.size();
      note.spawned = spawned;
      note.wadings = wadings;
      notes.push_back(note);
      std::fprintf(stderr, "minute %.2f: %.1f MB resident, %.1f MB heap, %zu objects, %zu volatiles\n", note.minute,
                   note.residentMb, note.heapMb, note.objects, note.volatiles);
    }
    return played < playFrames;
  };
  CorvaneTest::RunHost(options);
  for (const Creature& c : alive) c.pCharacter->Release();
  for (Character* c : dying) c->Release();
  if (failed || notes.empty()) {
    std::fprintf(stderr, "the soak did not run\n");
    return 1;
  }
  PrintReport(notes, minutes, CorvaneBench::Ms(started) / 1000.0);
  return 0;
}
