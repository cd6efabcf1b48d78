/*
 * Turns a template's text into a configured map actor and keeps one such actor alive per attached
 * template instance. CreateMapActor looks up the class named by m_sObjectType, sets the template
 * on the new actor and then queues it in the current scene; ApplyData cuts m_sData into statements
 * with SplitData and runs them with the actor as context. The instance makes its actor in
 * onAttach, copies the owner's pose to it in Update and lets it go in onDetach. The instance holds
 * a counted reference, so m_pActor stays valid even after the scene has deleted the actor.
 */
#include "game/mapobjects/MapActorTemplate.h"

#include <cstring>

#include "engine/foundation/Log.h"
#include "engine/foundation/Math.h"
#include "engine/foundation/Registration.h"
#include "engine/resources/Scene.h"
#include "engine/resources/SceneManager.h"
#include "engine/script/ScriptManager.h"
#include "game/mapobjects/MapActor.h"

using namespace Corvane;

void MapActorTemplate::RegisterProperties(const char* typeName) {
  EntityResource::RegisterProperties(typeName);
  RegisterProperty(typeName, PropertyInfo::Group("MapActor"));
  RegisterProperty(typeName, PropertyInfo(PT_STRING, "ObjectType", CV_OFFSET(m_sObjectType), 1));
  RegisterProperty(typeName, PropertyInfo(PT_STRING, "Data", CV_OFFSET(m_sData), 1));
  // SetTemplate and SelectUsers go through SetIgnoredCB, whose body is empty, so a write through
  // it changes nothing.
  RegisterProperty(typeName, PropertyInfo(PT_BOOL, "SetTemplate", CV_OFFSET(m_bSetTemplate), 1,
                                          MakeSetter(&MapActorTemplate::SetIgnoredCB)));
  RegisterProperty(typeName, PropertyInfo(PT_BOOL, "SelectUsers", CV_OFFSET(m_bSelectUsers), 1,
                                          MakeSetter(&MapActorTemplate::SetIgnoredCB)));
  m_sObjectType = "";
  m_sData = "";
  m_bSetTemplate = m_bSelectUsers = false;
}

// Works in place, one character for one, so the length stays the same. Foo('a;b') becomes Foo("a
// b"): the bracket raises depth to 1, both quotes turn double, and the ';' between them turns into
// a space, so SplitData does not cut there.
bool MapActorTemplate::RewriteData(std::string& text) {
  // A text of exactly DATA_BUFFER characters is refused too: 16383 is the longest that passes.
  if (text.size() >= DATA_BUFFER) return false;
  int32_t depth = 0;
  bool quoted = false;
  for (char& c : text) {
    if (c == '(' || c == '[') ++depth;
    if (c == ')' || c == ']') --depth;
    if (c == '\'') {
      quoted = !quoted;
      if (depth != 0) c = '"';
    }
    if (quoted && (c == ';' || c == '\n')) c = ' ';
  }
  return true;
}

bool MapActorTemplate::SplitData(const std::string& data, std::vector<std::string>* statements) {
  if (statements) statements->clear();
  std::string text = data;
  if (!RewriteData(text)) return false;
  size_t start = 0;
  // The <= lets the last piece through without a closing ';'. For "A = 1;B = 2" the cuts end at 5
  // and 11, and start then becomes 12, past the size of 11, which ends the loop.
  while (start <= text.size()) {
    size_t end = text.find(';', start);
    if (end == std::string::npos) end = text.size();
    std::string piece = text.substr(start, end - start);
    // The match is on the substring anywhere in the piece, quoted text included. Setting a
    // Template runs its data, so such a statement would start another run from within this one.
    if (!piece.empty() && piece.find("Template") == std::string::npos && statements) statements->push_back(piece);
    start = end + 1;
  }
  return true;
}

// Statements run in the order of the data, so a later assignment to the same property wins. Data
// that is too long runs none of them.
void MapActorTemplate::ApplyData(MapActor* actor) {
  if (!actor) return;
  std::vector<std::string> statements;
  if (!SplitData(m_sData.ToStdString(), &statements)) {
    CV_LOG(LOG_ERROR, "MapActorTemplate::ApplyData->ERROR: %s", "The data of %s holds %u characters, past %u; not run",
           m_Name.c_str(), static_cast<uint32_t>(m_sData.GetLength()), static_cast<uint32_t>(DATA_BUFFER - 1));
    return;
  }
  ScriptManager* scripts = ScriptManager::Get();
  if (!scripts) return;
  for (const std::string& statement : statements) scripts->ExecuteString(statement.c_str(), actor);
}

MapActor* MapActorTemplate::CreateMapActor(Scriptable* object, const char* name) {
  if (!object) return nullptr;
  auto* source = dynamic_cast<MapActorTemplate*>(object);
  // A template with an empty object type skips the lookup and ends in the error below; it does not
  // fall back to "MapActor".
  const std::string className = source ? source->m_sObjectType.c_str() : "MapActor";
  PluginNode* made = className.empty() ? nullptr : GetPluginByName(className);
  auto* actor = dynamic_cast<MapActor*>(made);
  if (!actor) {
    CV_LOG(LOG_ERROR, "MapActorTemplate::CreateMapActor->ERROR: %s", "\"%s\" names no map actor class",
           className.c_str());
    // The name may belong to a plugin of another class, which was created all the same and has to
    // be deleted here.
    if (made) made->Delete();
    return nullptr;
  }
  actor->SetName(name && *name ? name : "MapActor");
  // Queued last: a loading thread makes actors while the scene updates, and
  // from the add queue on the actor belongs to the scene's update.
  if (source) MapActor::SetTemplateValue(actor, source);
  SceneManager* scenes = SceneManager::Get();
  // Without a current scene the actor is still returned, just not added. No reference is taken for
  // the caller, who must AddRef to keep it.
  if (Scene* scene = scenes ? scenes->GetCurrentScene() : nullptr) scene->AddObject(actor);
  return actor;
}

bool MapActorTemplate::IntersectRay(EntityResourceInstance* instance, const Vector3& start, const Vector3& end,
                                    float* t) {
  auto* held = dynamic_cast<MapActorTemplateInstance*>(instance);
  MapActor* actor = held ? held->GetActor() : nullptr;
  return actor && actor->IntersectRay(start, end, t);
}

MapActorTemplateInstance::~MapActorTemplateInstance() {
  // Covers an instance destroyed while still holding its actor; onDetach and Update null the
  // pointer after their own release, so the reference is dropped once.
  if (m_pActor) m_pActor->Release();
  m_pActor = nullptr;
}

void MapActorTemplateInstance::onAttach(Entity* entity) {
  TransformableEntityResourceInstance::onAttach(entity);
  if (m_pActor) return;
  MapActor* actor = MapActorTemplate::CreateMapActor(GetMaster(), GetName().c_str());
  if (!actor) return;
  // Attaching makes the actor from the template, so the scene need not save it as well.
  actor->SetSaveable(false);
  actor->AddRef();
  m_pActor = actor;
}

void MapActorTemplateInstance::onDetach(Entity* entity) {
  if (MapActor* actor = m_pActor) {
    // Cleared before the removal, so code reached from Remove finds no actor here; the local
    // pointer's reference keeps the actor alive until the Release.
    m_pActor = nullptr;
    if (SceneManager* scenes = SceneManager::Get()) scenes->Remove(actor);
    actor->Release();
  }
  TransformableEntityResourceInstance::onDetach(entity);
}

void MapActorTemplateInstance::Update() {
  TransformableEntityResourceInstance::Update();
  Entity* owner = GetOwnerEntity();
  if (!m_pActor || !owner) return;
  if (m_pActor->IsDeleted()) {
    m_pActor->Release();
    // Nulled before the slot is emptied, so the onDetach that follows has nothing left to remove
    // or release.
    m_pActor = nullptr;
    // The owner's slot that holds this instance empties, which detaches it.
    if (const PropertyInfo* info = GetPropertyById(static_cast<uint32_t>(GetAttributeId())))
      SetProperty(Variant(int32_t(0)), owner, info->name, static_cast<uint32_t>(GetAttributeIndex()));
    return;
  }
  if (owner->HasTransformChanged() || GetTransformDirty()) {
    const Matrix world = GetWorldMatrix();
    // Row 3 of the world matrix is the translation. Position and rotation are passed on, the
    // owner's scale is not.
    m_pActor->SetPos(Vector3(world.m[3][0], world.m[3][1], world.m[3][2]));
    m_pActor->SetRot(QuaternionFromMatrix(world));
  }
}
