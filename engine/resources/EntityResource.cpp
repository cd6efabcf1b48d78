/*
 * Constructs the attachable masters and instances, giving both the same node flag and starting
 * instances with their per-frame update on.
 */
#include "engine/resources/EntityResource.h"

namespace Corvane {

EntityResource::EntityResource() { m_uNodeFlags |= NODE_FLAG_ENTITY_RESOURCE; }

EntityResource::~EntityResource() = default;

EntityResourceInstance::EntityResourceInstance() {
  m_uNodeFlags |= NODE_FLAG_ENTITY_RESOURCE;
  m_bNeedsUpdate = true;
}

EntityResourceInstance::~EntityResourceInstance() = default;

}  // namespace Corvane
