/*
 * Holds the entity scene host in one atomic pointer, null until a host has been set.
 */
#include "engine/resources/EntitySceneHost.h"

#include <atomic>

namespace Corvane {

namespace {
std::atomic<IEntitySceneHost*> s_pEntitySceneHost{nullptr};
}

IEntitySceneHost* GetEntitySceneHost() { return s_pEntitySceneHost.load(); }
void SetEntitySceneHost(IEntitySceneHost* host) { s_pEntitySceneHost.store(host); }

}  // namespace Corvane
