// Reads arbitrary text as the settings of a game particle system and of a
// ribbon trail ("Name=value" lines, as their resource list gives them), then
// loads both, runs a few updates with a moving emitter and builds the quads
// and ribbons: counts stay within their slots and rings whatever the values.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine/foundation/Log.h"
#include "engine/foundation/Plugins.h"
#include "engine/foundation/Registration.h"
#include "engine/foundation/Variant.h"
#include "engine/models/Particle.h"
#include "engine/render/ImmediateRenderer.h"
#include "engine/render/Renderer.h"
#include "game/effects/FiredParticle.h"
#include "game/effects/FiredTrails.h"

using namespace Corvane;

namespace {

// The tree is built on the first call and kept in a function-local static, so later inputs reuse
// the same registered types and plug-ins. The log threshold is raised before anything registers,
// which keeps the set-up quiet too.
Plugins* Tree() {
  static Plugins* s_pRoot = [] {
    SetLogThreshold(LOG_FATAL_ERROR + 1);
    ResetTypeRegistry();
    auto* root = new Plugins();
    RegisterPlugin<Renderer>(root);
    ParticleManager* manager = RegisterPlugin<ParticleManager>(root);
    RegisterPlugin<FiredParticle>(manager);
    RegisterPlugin<FiredParticleInstance>(manager);
    RegisterPlugin<FiredTrails>(manager);
    RegisterPlugin<FiredTrailsInstance>(manager);
    BuildTypeMatrix();
    root->CollectPlugins();
    root->Init();
    return root;
  }();
  return s_pRoot;
}

}  // namespace

// Resources and instances are fetched anew for each input, and past the null check each is
// unloaded and deleted before the return, while the plug-in tree stays.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Tree();
  const std::string text(reinterpret_cast<const char*>(data), size);
  auto* particles = GetPlugin<FiredParticle>();
  auto* trails = GetPlugin<FiredTrails>();
  if (!particles || !trails) return 0;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    // A last line without a line feed runs to the end of the text; start then becomes size + 1 and
    // the loop ends.
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(start, end - start);
    start = end + 1;
    const size_t equals = line.find('=');
    if (equals == std::string::npos || equals == 0) continue;
    // Only the first '=' splits, so "a=b=c" gives the name "a" and the value "b=c".
    const std::string name = line.substr(0, equals), value = line.substr(equals + 1);
    // Object slots are left alone: the text names no resources here.
    for (Resource* target : {static_cast<Resource*>(particles), static_cast<Resource*>(trails)}) {
      // Each line is offered to both resources; one that has no property of that name skips it.
      const PropertyInfo* info = target->FindProperty(name);
      if (info && info->type != PT_OBJECT) SetProperty(Variant(value.c_str()), target, name.c_str());
    }
  }
  // Loading comes after the last line is applied, so onLoad sees the final settings.
  particles->onLoad();
  trails->onLoad();
  auto* instance = GetPlugin<FiredParticleInstance>();
  auto* ribbon = GetPlugin<FiredTrailsInstance>();
  particles->InitInstance(instance);
  trails->InitInstance(ribbon);
  instance->Init();
  ribbon->Init();
  instance->onLoad();
  ribbon->onLoad();
  if (instance->GetSlotCount() > FiredParticle::MAX_PARTICLES || ribbon->GetRingSize() > FiredTrails::MAX_POINTS ||
      ribbon->GetRingSize() < 1)
    std::abort();
  const Matrix3 turn;
  for (int f = 0; f < 6; ++f) {
    const Vector3 p0(float(f), 0.0f, 0.0f), p1(float(f + 1), 0.5f, 0.0f);
    // The first step has zero length, the later ones grow from 0.05 to 0.25, while the emitter
    // moves one unit along x each time.
    instance->Simulate(f == 0 ? 0.0f : 0.05f * float(f), p0, p1, turn);
    ribbon->Advance(0.05f, p1, Quaternion(0.0f, 0.0f, 0.0f, 1.0f));
    if (int64_t(instance->GetLiveCount()) > instance->GetSlotCount() || instance->GetUsedSlots() > instance->GetSlotCount())
      std::abort();
  }
  // Four vertices for each used slot: 10 slots give room for 40, and none is spare.
  std::vector<FiredParticleInstance::Vertex> vertices(size_t(instance->GetUsedSlots()) * 4);
  instance->WriteVertices(Vector3(0.0f, 2.0f, -5.0f), vertices.data());
  if (ImmediateRenderer* immediate = ImmediateRenderer::Get()) {
    immediate->Begin(3);
    const uint32_t emitted = ribbon->EmitRibbons();
    // The bound scales with the ring: a size of 4 allows at most 72.
    if (emitted > uint32_t(ribbon->GetRingSize()) * 18u) std::abort();
  }
  // Instances go before the resources that initialised them.
  for (ResourceInstance* i : {static_cast<ResourceInstance*>(instance), static_cast<ResourceInstance*>(ribbon)}) {
    i->onUnload();
    i->Delete();
  }
  for (Resource* m : {static_cast<Resource*>(particles), static_cast<Resource*>(trails)}) {
    m->onUnload();
    m->Delete();
  }
  return 0;
}
