/*
 * Keeps the entities of a scene and takes them through joining, updating and leaving. Additions
 * and removals are queued from elsewhere, including loading threads; Update finishes a background
 * load, applies the queues, then updates the objects and decides what is visible. An add queue
 * holds a reference on each object in it, dropped when the object joins or is withdrawn. Volatile
 * objects have their own list, queues and locks and stay out of the name index. Clear and Load can
 * be called from an object's hook, so the queue steps run hooks without holding the scene's locks.
 */
#include "engine/resources/Scene.h"

#include <algorithm>
#include <chrono>
#include <functional>
#include <thread>
#include <unordered_set>

#include "engine/foundation/Application.h"
#include "engine/foundation/JobManager.h"
#include "engine/foundation/Log.h"
#include "engine/foundation/Plugins.h"
#include "engine/foundation/Profiler.h"
#include "engine/foundation/Registration.h"
#include "engine/foundation/XML.h"
#include "engine/resources/Camera.h"
#include "engine/resources/Entity.h"
#include "engine/resources/Resource.h"
#include "engine/resources/ResourceInstance.h"
#include "engine/resources/ResourceLoader.h"
#include "engine/resources/ResourceManager.h"
#include "engine/resources/SceneLoader.h"
#include "engine/resources/SceneManager.h"
#include "engine/resources/ScenePhysicsHost.h"
#include "engine/resources/SceneTree.h"

namespace Corvane {

namespace {

// Constant time, but the order changes: removing index 1 from A, B, C, D leaves A, D, C. The list
// must not be empty.
void EraseBySwap(std::vector<Entity*>& list, size_t at) {
  list[at] = list.back();
  list.pop_back();
}

// The whole queue, taken out under its lock.
std::vector<Entity*> TakeQueue(ICriticalSection& lock, std::vector<Entity*>& queue) {
  // Swapping empties the queue in one step, so hooks run on the batch can queue more without
  // disturbing the loop over it. Callers repeat until a batch comes back empty.
  std::vector<Entity*> batch;
  ScopedLock hold(lock);
  batch.swap(queue);
  return batch;
}

// The name a duplicate is derived from: a trailing "_<digits>" is cut.
std::string UniqueNameBase(const std::string& name) {
  // "Tree_12" gives "Tree", while "Tree", "Tree_" and "Tree_a1" come back unchanged.
  const size_t cut = name.rfind('_');
  if (cut == std::string::npos || cut + 1 == name.size()) return name;
  for (size_t i = cut + 1; i < name.size(); ++i)
    if (name[i] < '0' || name[i] > '9') return name;
  return name.substr(0, cut);
}

// The number of a derived name "<base>_<digits>" (at most nine digits), or -1.
int32_t DerivedNumber(const std::string& name, std::string& base) {
  base = UniqueNameBase(name);
  // Nine digits at most reach 999999999, which fits an int32_t, so the conversion below cannot
  // overflow and throw.
  if (base.size() == name.size() || name.size() - base.size() - 1 > 9) return -1;
  return std::stoi(name.substr(base.size() + 1));
}

}  // namespace

Scene::Scene() {
  // A scene made while registration is open is not entered with the manager. The flag records
  // this, so the destructor signs out only a scene that signed in.
  if (!IsRegistrationOpen()) {
    if (SceneManager* manager = SceneManager::Get()) {
      manager->RegisterScene(this);
      m_bRegistered = true;
    }
  }
}

Scene::~Scene() {
  // A loading thread may still write into this scene.
  while (m_bLoading.load()) {
    // FinishLoad clears the loading flag, but it can do so only once a loader has been handed over
    // through SetLoader. Until then there is nothing to finish and this thread sleeps and asks
    // again.
    if (!FinishLoad()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  if (m_bRegistered)
    if (SceneManager* manager = SceneManager::Get()) manager->UnregisterScene(this);
  if (SceneTree* tree = m_pTree) {
    m_pTree = nullptr;
    tree->Delete();
  }
}

void Scene::onAllPluginsInit() {
  if (m_pTree) return;
  // The master filed under "SceneTree" makes the index: the engine's does
  // nothing, the game's grid culls by terrain block.
  PluginNode* master = GetPluginNodeByName(SceneTree::TYPE_NAME);
  // Without a plain master the scene has no index; DecideVisibility and UpdateObjects both allow
  // for a null tree.
  if (!master || master->GetNodeKind() != NODE_PLAIN) return;
  m_pTree = dynamic_cast<SceneTree*>(master->CreateInstance());
  if (m_pTree) m_pTree->SetScene(this);
}

void Scene::Uninit() { m_bInitialised = false; }

void Scene::SetName(const char* name) {
  std::string text = name ? name : "";
  // Cuts at the first ".scene" and drops whatever follows, so "town.scene" is kept as "town".
  const size_t cut = text.find(".scene");
  if (cut != std::string::npos) text.resize(cut);
  std::lock_guard<std::mutex> hold(m_SceneNameLock);
  m_sName = std::move(text);
}

void Scene::SetActiveCamera(Entity* camera) {
  // The old view is switched off before the new one is switched on. Null is allowed and leaves the
  // scene without a camera, in which case UpdateObjects does nothing. No reference is taken;
  // EndObject resets the pointer when the camera itself leaves.
  if (m_pActiveCamera)
    if (ISceneView* view = dynamic_cast<ISceneView*>(m_pActiveCamera)) view->SetActiveView(false);
  m_pActiveCamera = camera;
  if (camera)
    if (ISceneView* view = dynamic_cast<ISceneView*>(camera)) view->SetActiveView(true);
}

// ---------------------------------------------------------------- queues

void Scene::AddObject(Entity* object) {
  if (!object) return;
  ScopedLock queueHold(m_QueueLock);
  // This reference keeps the object's memory valid while it waits, even if it is deleted
  // meanwhile. Whoever takes the object off the queue has to release it.
  object->AddRef();
  m_aAddQueue.push_back(object);
}

void Scene::RemoveObject(Entity* object) {
  if (!object) return;
  ScopedLock queueHold(m_QueueLock);
  m_aRemoveQueue.push_back(object);
  // The lock goes first because the hook may queue further requests. The hook runs now, but the
  // object stays in the list, and can be found, until ApplyQueues unlists and ends it.
  queueHold.Release();
  if (object->IsInScene()) object->onRemoveFromScene();
}

void Scene::AddVolatileObject(Entity* object) {
  if (!object) return;
  ScopedLock volatileQueueHold(m_VolatileQueueLock);
  object->AddRef();
  object->SetVolatile(true);
  m_aVolatileAddQueue.push_back(object);
}

void Scene::RemoveVolatileObject(Entity* object) {
  if (!object) return;
  // The flag is set as soon as an object is queued by AddVolatileObject, so one that has not
  // joined yet passes this check too.
  if (!object->IsVolatile()) {
    CV_LOG(LOG_ERROR, "Corvane::Scene::RemoveVolatileObject(578)->ERROR: %s", "Trying to remove a non volatile object");
    return;
  }
  ScopedLock volatileQueueHold(m_VolatileQueueLock);
  m_aVolatileRemoveQueue.push_back(object);
  volatileQueueHold.Release();
  if (object->IsInScene()) object->onRemoveFromScene();
}

// ---------------------------------------------------------------- lookups

Entity* Scene::Find(const char* name) {
  const std::string wanted = name ? name : "";
  Entity* found = nullptr;
  ScopedSharedLock hold(*this);
  // A leading '*' asks for the first listed object whose name contains the rest: "*ree" finds
  // "Tree_2". This form does not look at objects still waiting in the add queue; an exact name
  // does.
  if (!wanted.empty() && wanted[0] == '*') {
    const std::string part = wanted.substr(1);
    for (Entity* object : m_aObjects)
      if (object->GetName().ToStdString().find(part) != std::string::npos) {
        found = object;
        break;
      }
  } else {
    found = FindListed(wanted);
    if (!found && !wanted.empty()) found = FindQueued(wanted);
  }
  return found;
}

// Reads m_aObjects, so the caller has to hold the scene lock, as Find does.
Entity* Scene::FindListed(const std::string& name) {
  std::unique_lock names(m_NameLock);
  auto entry = m_NameIndex.find(name);
  if (entry == m_NameIndex.end() || entry->second.empty()) return nullptr;
  if (entry->second.size() == 1) return entry->second.front();
  // Several objects share the name: the first in list order, as a scan finds it.
  const std::unordered_set<Entity*> named(entry->second.begin(), entry->second.end());
  names.unlock();
  for (Entity* object : m_aObjects)
    if (named.count(object)) return object;
  return nullptr;
}

Entity* Scene::FindQueued(const std::string& name) {
  ScopedSharedLock queueHold(m_QueueLock);
  for (Entity* object : m_aAddQueue)
    if (object->GetName() == name.c_str()) return object;
  return nullptr;
}

void Scene::IndexName(Entity* object, const std::string& name) { m_NameIndex[name].push_back(object); }

void Scene::UnindexName(Entity* object, const std::string& name) {
  auto entry = m_NameIndex.find(name);
  if (entry != m_NameIndex.end()) {
    auto& named = entry->second;
    auto it = std::find(named.begin(), named.end(), object);
    if (it != named.end()) named.erase(it);
    if (named.empty()) m_NameIndex.erase(entry);
  }
  // A derived name that leaves may be the first free one of its base again.
  std::string base;
  const int32_t number = DerivedNumber(name, base);
  if (number < 0) return;
  auto first = m_FirstFreeNumber.find(base);
  // The mark may be too low, which costs MakeUniqueName a few extra tries, but never too high, or
  // a free number would be passed over. When "Tree_3" leaves and the mark for "Tree" is 8, it
  // drops to 3.
  if (first != m_FirstFreeNumber.end() && number < first->second) first->second = number;
}

// The list, the name index and the object's listing scene change together here and in
// UnlistObject. The caller holds the scene lock for the list; the name lock covers the other two.
void Scene::ListObject(Entity* object) {
  m_aObjects.push_back(object);
  std::lock_guard names(m_NameLock);
  IndexName(object, object->GetName().ToStdString());
  object->SetListingScene(this);
}

void Scene::UnlistObject(Entity* object) {
  auto it = std::find(m_aObjects.begin(), m_aObjects.end(), object);
  if (it == m_aObjects.end()) return;
  EraseBySwap(m_aObjects, static_cast<size_t>(it - m_aObjects.begin()));
  std::lock_guard names(m_NameLock);
  // The entry is looked up by the current name, so it is found only if renames while listed went
  // through OnObjectRenamed.
  UnindexName(object, object->GetName().ToStdString());
  object->SetListingScene(nullptr);
}

// Drops the whole index at once, so it fits only when the complete list is being emptied: both
// callers swap m_aObjects out first and pass what it held.
void Scene::UnlistAll(const std::vector<Entity*>& objects) {
  std::lock_guard names(m_NameLock);
  for (Entity* object : objects)
    if (object->GetListingScene() == this) object->SetListingScene(nullptr);
  m_NameIndex.clear();
  m_FirstFreeNumber.clear();
}

// Comes after the name has changed, with the old name passed in. It is meant for listed objects,
// since it files the new name without looking at the list.
void Scene::OnObjectRenamed(Entity* object, const std::string& previous) {
  std::lock_guard names(m_NameLock);
  UnindexName(object, previous);
  IndexName(object, object->GetName().ToStdString());
}

Entity* Scene::FindById(int32_t serial) {
  Entity* found = nullptr;
  ScopedSharedLock hold(*this);
  for (Entity* object : m_aObjects)
    if (object->GetSerial() == serial) {
      found = object;
      break;
    }
  // An object that is queued but has not joined yet can be found by its serial as well.
  if (!found) {
    ScopedSharedLock queueHold(m_QueueLock);
    for (Entity* object : m_aAddQueue)
      if (object->GetSerial() == serial) {
        found = object;
        break;
      }
  }
  return found;
}

std::vector<Entity*> Scene::GetObjects() {
  ScopedSharedLock hold(*this);
  return m_aObjects;
}

std::vector<Entity*> Scene::GetVolatileObjects() {
  ScopedLock volatileListHold(m_VolatileListLock);
  return m_aVolatileObjects;
}

size_t Scene::GetAddQueueSize() {
  ScopedLock queueHold(m_QueueLock);
  return m_aAddQueue.size();
}

void Scene::MakeUniqueName(Entity* object) {
  // ApplyQueues already holds this lock when it calls, so the lock has to let the same thread take
  // it twice.
  ScopedLock hold(*this);
  const std::string name = object->GetName().ToStdString();
  bool taken = false;
  {
    std::lock_guard names(m_NameLock);
    auto entry = m_NameIndex.find(name);
    if (entry != m_NameIndex.end())
      for (Entity* other : entry->second)
        if (other != object) taken = true;
  }
  if (!taken) return;
  // The first free "<base>_N": the numbers below the base's mark are all
  // listed; names waiting in the add queue are taken but do not move the mark.
  const std::string base = UniqueNameBase(name);
  std::unique_lock names(m_NameLock);
  bool contiguous = true;
  // Say "Tree", "Tree_0" and "Tree_1" are listed, "Tree_2" is queued and another "Tree" joins. The
  // tries at 0 and 1 move the mark to 2, the queued name at 2 stops it from moving further, and
  // the object becomes "Tree_3". A later search starts at 2 again, in case the queued object never
  // joins.
  for (int32_t i = m_FirstFreeNumber.try_emplace(base, 0).first->second;; ++i) {
    const std::string candidate = base + "_" + std::to_string(i);
    auto entry = m_NameIndex.find(candidate);
    if (entry != m_NameIndex.end() && !entry->second.empty()) {
      if (contiguous) m_FirstFreeNumber[base] = i + 1;
      continue;
    }
    // FindQueued takes the queue lock, so the name lock is let go around it and the two are not
    // nested here.
    names.unlock();
    const bool queued = FindQueued(candidate) != nullptr;
    names.lock();
    if (queued) {
      contiguous = false;
      continue;
    }
    // The object is listed under this name next.
    if (contiguous) m_FirstFreeNumber[base] = i + 1;
    names.unlock();
    object->SetName(String(candidate));
    return;
  }
}

// ---------------------------------------------------------------- per frame

bool Scene::FinishLoad() {
  if (!m_bLoading.load()) return false;
  // The exchange hands the loader to one caller, so a load is finished once. Null means the work
  // is still going on, and the scene stays in its loading state.
  SceneLoader* loader = m_pLoader.exchange(nullptr);
  if (!loader) return false;
  m_pRunningLoader = nullptr;
  if (loader->WasCancelled()) {
    // A cancelled load leaves nothing behind.
    WithdrawLoadedObjects(loader->GetObjects());
    std::lock_guard<std::mutex> hold(m_SceneNameLock);
    m_sName.clear();
  }
  // The loader's request keeps it alive until the loading thread has left it.
  loader->Delete();
  // Cleared after the withdrawal, because Load refuses to start while the flag is set. The call
  // below balances AddSceneLoading in Load.
  m_bLoading.store(false);
  if (Plugins* root = Plugins::Get()) root->RemoveSceneLoading();
  return true;
}

void Scene::SetLoader(SceneLoader* loader) { m_pLoader.store(loader); }

// Only asks for the cancel. The scene counts as loading until FinishLoad receives the loader and
// withdraws what it had added.
void Scene::CancelLoad() {
  if (!m_bLoading.load() || !m_pRunningLoader) return;
  if (ResourceLoader* loader = ResourceLoader::Get()) loader->CancelLoad(m_pRunningLoader);
}

void Scene::WithdrawLoadedObjects(const std::vector<std::pair<Entity*, int32_t>>& objects) {
  if (objects.empty()) return;
  std::vector<Entity*> leaving;
  {
    ScopedLock hold(*this);
    ScopedLock queueHold(m_QueueLock);
    for (const auto& [object, serial] : objects) {
      // Only compared until found: an object that left meanwhile may be gone.
      auto queued = std::find(m_aAddQueue.begin(), m_aAddQueue.end(), object);
      // The serial guards against a newer object at the same address: a matching pointer with
      // another serial is not the one that was loaded.
      if (queued != m_aAddQueue.end() && object->GetSerial() == serial) {
        m_aAddQueue.erase(queued);
        // Gives back the add queue's reference. The object then goes to the remove queue, where
        // ApplyQueues ends it.
        object->Release();
        leaving.push_back(object);
        continue;
      }
      auto listed = std::find(m_aObjects.begin(), m_aObjects.end(), object);
      if (listed != m_aObjects.end() && object->GetSerial() == serial) leaving.push_back(object);
    }
    m_aRemoveQueue.insert(m_aRemoveQueue.end(), leaving.begin(), leaving.end());
  }
  LeaveScene(leaving);
}

void Scene::ApplyQueues() {
  {
    // A cheap look under a shared lock, so a frame without requests goes no further.
    ScopedSharedLock peek(m_QueueLock);
    if (m_aAddQueue.empty() && m_aRemoveQueue.empty()) return;
  }
  // The locks guard the queues and the list only: the objects' hooks run
  // without them, since they may run script, which may clear or load the scene.
  for (std::vector<Entity*> batch; !(batch = TakeQueue(m_QueueLock, m_aAddQueue)).empty();)
    JoinBatch(batch, [this](Entity* object) {
      ScopedLock hold(*this);
      MakeUniqueName(object);
      ListObject(object);
    });
  // Requests made by the hooks of the objects being removed are served too;
  // an object asked to leave twice is removed once.
  std::unordered_set<Entity*> removed;
  for (std::vector<Entity*> batch; !(batch = TakeQueue(m_QueueLock, m_aRemoveQueue)).empty();) {
    for (Entity* object : batch) {
      if (!removed.insert(object).second) continue;
      {
        ScopedLock hold(*this);
        // Does nothing for an object that is off the list already, such as one queued by Clear or
        // withdrawn before it joined. Those still have to be ended below.
        UnlistObject(object);
      }
      EndObject(object);
    }
  }
}

// Each object of a batch taken from an add queue is listed, then its hooks
// run. A clear made by a hook sends what was still to join where the clear
// sent the queued objects.
void Scene::JoinBatch(const std::vector<Entity*>& batch, const std::function<void(Entity*)>& list) {
  // The batch is out of the queue, where Clear cannot see it. A changed count is how this loop
  // learns that a hook cleared the scene and that the rest must not join.
  const uint32_t clears = m_uClears.load();
  for (size_t i = 0; i < batch.size(); ++i) {
    if (m_uClears.load() != clears) {
      WithdrawBatch(batch, i);
      return;
    }
    Entity* object = batch[i];
    // Asked before the release, which may drop the last reference; after that a deleted object
    // must not be touched.
    const bool deleted = object->IsDeleted();
    object->Release();
    if (deleted) continue;
    list(object);
    object->PostLoad();
    object->onAddToScene();
    object->Load();
  }
}

// Objects from the given index on have not joined, so they still carry the queue's reference.
// ApplyQueues empties the remove queue after its joins, so regular objects end in the same call;
// volatile ones are applied after it and wait for the next Update.
void Scene::WithdrawBatch(const std::vector<Entity*>& batch, size_t from) {
  ScopedLock queueHold(m_QueueLock);
  for (size_t i = from; i < batch.size(); ++i) {
    batch[i]->Release();
    m_aRemoveQueue.push_back(batch[i]);
  }
}

// The camera pointer is reset first so that it does not outlive the object. The removal hook is
// skipped when RemoveObject, RemoveVolatileObject or Clear has already run it.
void Scene::EndObject(Entity* object) {
  if (object == m_pActiveCamera) SetActiveCamera(nullptr);
  if (object->IsInScene()) object->onRemoveFromScene();
  object->Uninit();
  object->Delete();
}

void Scene::ApplyVolatileQueues() {
  for (std::vector<Entity*> batch; !(batch = TakeQueue(m_VolatileQueueLock, m_aVolatileAddQueue)).empty();)
    JoinBatch(batch, [this](Entity* object) {
      ScopedLock volatileListHold(m_VolatileListLock);
      object->SetVolatile(true);
      m_aVolatileObjects.push_back(object);
    });
  for (std::vector<Entity*> batch; !(batch = TakeQueue(m_VolatileQueueLock, m_aVolatileRemoveQueue)).empty();) {
    for (Entity* object : batch) {
      ScopedLock volatileListHold(m_VolatileListLock);
      auto it = std::find(m_aVolatileObjects.begin(), m_aVolatileObjects.end(), object);
      // Unlike in ApplyQueues, an object that is not listed is skipped and not ended. This also
      // covers one asked to leave twice, since the first request took it off the list.
      if (it == m_aVolatileObjects.end()) continue;
      EraseBySwap(m_aVolatileObjects, static_cast<size_t>(it - m_aVolatileObjects.begin()));
      // Released before the object ends, because its hooks run there.
      volatileListHold.Release();
      EndObject(object);
    }
  }
}

void Scene::DecideVisibility(SceneTree* tree, ISceneView* view, const std::vector<Entity*>& volatiles,
                             const std::vector<Entity*>& objects) {
  const std::vector<Entity*>* lists[] = {&volatiles, &objects};
  if (!tree) {
    SceneTree::ShowEach(nullptr, view, lists, 2);
    return;
  }
  // The volatile list changes only in this thread's queue step.
  if (!volatiles.empty()) tree->AssignEntities(volatiles);
  tree->AssignEntities(objects);
  tree->ShowEntities(view, lists, 2);
  tree->ClearDirty();
}

void Scene::UpdateObjects() {
  Entity* camera = m_pActiveCamera;
  // Without an active camera the objects are not updated either, not merely left undrawn.
  if (!camera) return;
  ISceneView* view = dynamic_cast<ISceneView*>(camera);
  ScopedSharedLock hold(*this);
  ScopedLock volatileListHold(m_VolatileListLock);
  // Both counts are taken before the first update, so objects appended during the loops wait for
  // the next frame. The loops go by index and read the size again each turn, which holds up when
  // the list is emptied under them.
  const size_t volatileCount = m_aVolatileObjects.size();
  volatileListHold.Release();
  const size_t count = m_aObjects.size();
  SceneTree* tree = m_pTree;
  if (tree) {
    tree->ResetCells();
    tree->Rebuild(dynamic_cast<Camera*>(camera));
  }
  // Every object first; only then is this frame's visibility decided, with
  // the positions the updates left. A Clear run by an update empties the lists.
  for (size_t i = 0; i < volatileCount && i < m_aVolatileObjects.size(); ++i) m_aVolatileObjects[i]->Update();
  for (size_t i = 0; i < count && i < m_aObjects.size(); ++i) m_aObjects[i]->Update();
  DecideVisibility(tree, view, m_aVolatileObjects, m_aObjects);
}

// The order matters: finishing a cancelled load puts its objects on the remove queue, so applying
// the queues afterwards ends them in the same frame, before the updates run.
void Scene::Update() {
  if (JobManager* jobs = JobManager::Get()) jobs->WaitForGroup(2);
  CV_PROFILE_SCOPE("Corvane::Scene::Update");
  FinishLoad();
  ApplyQueues();
  ApplyVolatileQueues();
  UpdateObjects();
}

// ---------------------------------------------------------------- clear and shut-down

void Scene::Clear() {
  // Raised before anything is emptied, so a JoinBatch whose hook called this stops joining when
  // the hook returns.
  ++m_uClears;
  {
    std::lock_guard<std::mutex> hold(m_SceneNameLock);
    m_sName.clear();
  }
  std::vector<Entity*> objects;
  {
    ScopedLock hold(*this);
    objects.swap(m_aObjects);
    UnlistAll(objects);
  }
  {
    ScopedLock queueHold(m_QueueLock);
    std::vector<Entity*> queued;
    queued.swap(m_aAddQueue);
    for (Entity* object : queued) object->Release();
    objects.insert(objects.end(), queued.begin(), queued.end());
    // Nothing is deleted here. The objects leave the list and run their removal hooks now, and the
    // next ApplyQueues ends them.
    m_aRemoveQueue.insert(m_aRemoveQueue.end(), objects.begin(), objects.end());
  }
  // The hooks run after the locks: they may run script, and a script that
  // clears the scene holds the script lock before any of the scene's.
  LeaveScene(objects);
  // Physics lets go of the queued objects before the volatile ones are queued.
  if (IScenePhysicsHost* physics = GetScenePhysicsHost()) physics->RemoveAllObjects();

  std::vector<Entity*> volatiles;
  {
    ScopedLock volatileListHold(m_VolatileListLock);
    volatiles.swap(m_aVolatileObjects);
  }
  {
    // Both locks are held so that the waiting volatile objects move to the regular remove queue in
    // one step. They have to go there, because ApplyVolatileQueues ends only objects still in the
    // volatile list.
    ScopedLock volatileQueueHold(m_VolatileQueueLock);
    ScopedLock queueHold(m_QueueLock);
    std::vector<Entity*> volatileQueued;
    volatileQueued.swap(m_aVolatileAddQueue);
    for (Entity* object : volatileQueued) object->Release();
    volatiles.insert(volatiles.end(), volatileQueued.begin(), volatileQueued.end());
    m_aRemoveQueue.insert(m_aRemoveQueue.end(), volatiles.begin(), volatiles.end());
    // A volatile object asked to leave before the clear is now on the regular queue.
    m_aVolatileRemoveQueue.clear();
  }
  LeaveScene(volatiles);
}

void Scene::LeaveScene(const std::vector<Entity*>& objects) {
  for (Entity* object : objects)
    if (object->IsInScene()) object->onRemoveFromScene();
}

void Scene::onPreUninit() {
  while (m_bLoading.load()) {
    if (!FinishLoad()) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  SetActiveCamera(nullptr);
  // Each object ends once, whichever lists and queues it is on.
  std::unordered_set<Entity*> ended;
  auto end = [&](Entity* object, bool inList) {
    // The pointer is compared before it is used, so an object that ended through one list is not
    // touched again when it turns up in another.
    if (!ended.insert(object).second) return;
    if (inList && object->IsInScene()) object->onRemoveFromScene();
    object->Delete();
  };
  ScopedLock hold(*this);
  ScopedLock queueHold(m_QueueLock);
  std::vector<Entity*> objects, removals, additions;
  objects.swap(m_aObjects);
  UnlistAll(objects);
  removals.swap(m_aRemoveQueue);
  additions.swap(m_aAddQueue);
  // As in Clear, the lists are swapped out under the locks and the hooks run after both are
  // released.
  queueHold.Release();
  hold.Release();
  for (Entity* object : objects) end(object, true);
  for (Entity* object : removals) end(object, true);
  // Objects still waiting to join end with the scene as well.
  for (Entity* object : additions) {
    // Safe to ask before the check for ended objects, because the queue's reference still holds
    // the memory.
    const bool deleted = object->IsDeleted();
    object->Release();
    if (!deleted) end(object, true);
  }

  ScopedLock volatileQueueHold(m_VolatileQueueLock);
  ScopedLock volatileListHold(m_VolatileListLock);
  std::vector<Entity*> volatiles, volatileRemovals, volatileAdditions;
  volatiles.swap(m_aVolatileObjects);
  volatileRemovals.swap(m_aVolatileRemoveQueue);
  volatileAdditions.swap(m_aVolatileAddQueue);
  volatileListHold.Release();
  volatileQueueHold.Release();
  for (Entity* object : volatiles) end(object, true);
  for (Entity* object : volatileRemovals) end(object, true);
  for (Entity* object : volatileAdditions) {
    const bool deleted = object->IsDeleted();
    object->Release();
    if (!deleted) end(object, true);
  }
}

// ---------------------------------------------------------------- files

namespace {
// The scene file being read on this thread (loads run on the loader threads).
thread_local const char* t_pReadingFile = nullptr;
}  // namespace

// Builds one object from its element, calling itself for properties that hold objects. Returns
// null when the name or type is missing, the type is unknown or not plain, or the nesting is
// deeper than MAX_OBJECT_DEPTH. The caller has to take over the result and run its PostLoad or
// queue it.
PluginNode* Scene::LoadObject(ITiXMLElement* element, int32_t depth) {
  if (!element || depth > MAX_OBJECT_DEPTH) return nullptr;
  std::string name;
  std::string type;
  // A first pass for the name and type alone: they may stand anywhere among the children, and the
  // object has to exist before its other properties can be set.
  for (ITiXMLElement* child = element->FirstChildElement(); child && (name.empty() || type.empty());
       child = child->NextSiblingElement()) {
    const std::string property = child->GetAttributeString("Name", "");
    if (property == "Name")
      name = child->GetAttributeString("Val", "");
    else if (property == "TypeName")
      type = child->GetAttributeString("Val", "");
  }
  if (name.empty() || type.empty()) return nullptr;
  // Only classes whose objects are made on demand: a singleton or a manager
  // would hand out itself.
  PluginNode* typeNode = GetPluginNodeByName(type);
  if (!typeNode || typeNode->GetNodeKind() != NODE_PLAIN) return nullptr;
  PluginNode* object = GetPluginByName(type);
  if (!object) return nullptr;
  // Getting the type's own node back means no new object was made, and the file's values must not
  // be written into the master.
  if (object == typeNode) return nullptr;
  SetProperty(Variant(name.c_str()), object, "Name");

  for (ITiXMLElement* child = element->FirstChildElement(); child; child = child->NextSiblingElement()) {
    const std::string property = child->GetAttributeString("Name", "");
    if (property == "Name" || property == "TypeName") continue;
    const PropertyInfo* info = object->FindProperty(property);
    if (!info || info->IsGroup()) continue;
    const int32_t index = child->GetAttributeInt("Index", 0);
    // A property with 4 slots takes indices 0 to 3. A bad index skips this one value and the rest
    // of the object is still read.
    if (index < 0 || static_cast<uint32_t>(index) >= info->count) {
      CV_LOG(LOG_ERROR, "Corvane::Scene::LoadObject->ERROR: %s", "%s: %s[%i] refused: %u slots", name.c_str(),
             property.c_str(), index, info->count);
      continue;
    }
    if (info->type != PT_OBJECT) {
      SetProperty(Variant(child->GetAttributeString("Val", "").c_str()), object, property,
                  static_cast<uint32_t>(index));
      continue;
    }
    PluginNode* nested = LoadObject(child, depth + 1);
    if (!nested) {
      CV_LOG(LOG_ERROR, "Corvane::Scene::LoadObject(822)->ERROR: %s", "Invalid object");
      continue;
    }
    nested->PostLoad();
    ResourceInstance* instance =
        (GetNodeFlags(nested) & NODE_FLAG_INSTANCE) ? dynamic_cast<ResourceInstance*>(nested) : nullptr;
    if (!instance) {
      SetProperty(Variant(static_cast<Scriptable*>(nested)), object, property, static_cast<uint32_t>(index));
      continue;
    }
    // An instance carries the names of its manager and its resource. The master found through them
    // sets it up before the property receives it. If either is missing, the property is not set
    // and the instance is discarded.
    Resource* master = nullptr;
    PluginNode* managerNode = GetPluginNodeByName(instance->GetInstanceManager().ToStdString());
    if (ResourceManager* manager = dynamic_cast<ResourceManager*>(managerNode))
      master = manager->Find(instance->GetName().c_str());
    if (master) {
      master->InitInstance(instance);
      SetProperty(Variant(static_cast<Scriptable*>(instance)), object, property, static_cast<uint32_t>(index));
      Resource::Touch(master);
      instance->Delete();
    } else {
      CV_LOG(LOG_ERROR, "Corvane::Scene::LoadObject(865)->ERROR: %s", "Resource not found: %s in %s (%s)",
             instance->GetName().c_str(), instance->GetInstanceManager().ToStdString().c_str(),
             t_pReadingFile ? t_pReadingFile : "no file");
      instance->SetFinalDelete(true);
      instance->Delete();
    }
  }
  return object;
}

bool Scene::ReadDocument(ITiXMLElement* document, SceneLoader* loader) {
  const bool fromLoader = loader != nullptr;
  // For messages about the objects: the file they come from.
  const auto* file = dynamic_cast<ITiXMLDoc*>(document);
  // Puts the previous file name back on each way out, including the early returns, so a read
  // started inside another on the same thread does not spoil the outer one's messages.
  struct Reading {
    explicit Reading(const char* name) : previous(t_pReadingFile) { t_pReadingFile = name; }
    ~Reading() { t_pReadingFile = previous; }
    const char* previous;
  } reading(file ? file->GetFileName().c_str() : nullptr);
  for (ITiXMLElement* element = document->FirstChildElement(); element; element = element->NextSiblingElement()) {
    if (fromLoader) {
      // Checked between objects, so a cancel takes effect after the current one. Objects queued so
      // far stay queued; FinishLoad withdraws them from the loader's notes.
      if (loader->IsCancelled()) return false;
      if (Application* app = Application::Get())
        if (app->IsQuitting()) return false;
    }
    PluginNode* object = LoadObject(element, 0);
    if (!object) continue;
    Entity* entity = (GetNodeFlags(object) & NODE_FLAG_ENTITY) ? dynamic_cast<Entity*>(object) : nullptr;
    if (!entity) {
      if (fromLoader)
        CV_LOG(LOG_ERROR, "Corvane::SceneLoader::onLoad(48)->ERROR: %s", "Invalid object");
      else
        CV_LOG(LOG_ERROR, "Corvane::Scene::Load(960)->ERROR: %s", "Invalid object");
      object->Delete();
      continue;
    }
    if (ITiXMLElement* user = element->FirstChildElement("UserXML")) entity->ReadUserXML(user);
    // Noted before it is queued: once in the add queue the object may join or end on another
    // thread, and a cancelled load has to know of it by then.
    if (loader) loader->NoteObject(entity);
    // Queued last: from the add queue on, the object belongs to the thread
    // that updates the scene.
    entity->Load();
    AddObject(entity);
  }
  return true;
}

void Scene::Load(const char* name, bool immediate) {
  if (m_bLoading.load()) {
    CV_LOG(LOG_ERROR, "Corvane::Scene::Load(923)->ERROR: %s", "Already loading a scene");
    return;
  }
  const std::string fileName = name ? name : "";
  if (immediate) {
    IXML* xml = IXML::Get();
    ITiXMLDoc* doc = xml ? xml->OpenDocument(("scenes/" + fileName).c_str()) : nullptr;
    // The document is opened before the clear, so an immediate load of an unreadable file leaves
    // the current scene as it was. A background load clears first.
    if (!doc) return;
    // Without the scene's locks: making the objects may run script. They
    // join through the add queue, as a background load's do.
    Clear();
    SetName(fileName.c_str());
    ReadDocument(doc, nullptr);
    xml->CloseDocument(doc);
    return;
  }
  Clear();
  // Has to follow Clear, which empties the name.
  SetName(fileName.c_str());
  if (Plugins* root = Plugins::Get()) root->AddSceneLoading();
  // Set before the loader starts, as FinishLoad ignores a loader while the flag is off.
  m_bLoading.store(true);
  SceneLoader* loader = new SceneLoader(this, fileName.c_str());
  m_pRunningLoader = loader;
  if (ResourceLoader::Get()) {
    loader->Load();
  } else {
    // No loading threads (tools): the work runs here and ends at the next Update.
    loader->onLoad();
  }
}

void Scene::SaveObject(IXML* xml, ITiXMLElement* element, Scriptable* object) {
  SaveObjectAttributes(xml, element, object, false);
}

bool Scene::Save(const char* name) {
  IXML* xml = IXML::Get();
  if (!xml) return false;
  const std::string fileName = name ? name : "";
  ITiXMLDoc* doc = xml->CreateDocument(("scenes/" + fileName).c_str());
  if (!doc) return false;
  // Saving under another name also renames the scene in memory.
  SetName(fileName.c_str());
  // One "UserXML" element is passed from object to object until one of them writes children into
  // it. That object's element takes it over and a new one is made for the next, so objects without
  // user data get no empty element.
  ITiXMLElement* spare = nullptr;
  ScopedSharedLock hold(*this);
  for (Entity* object : m_aObjects) {
    if (!object->IsSaveable()) continue;
    if (!spare) spare = xml->CreateElement("UserXML");
    object->WriteUserXML(spare);
    ITiXMLElement* element = xml->CreateElement(object->GetTypeName());
    SaveObject(xml, element, object);
    if (spare->FirstChildElement()) {
      element->AppendChild(spare);
      spare = nullptr;
    }
    doc->AppendChild(element);
  }
  // The document is complete, so the scene lock is not held while the file is written.
  hold.Release();
  // An unused spare was never appended to the document, so closing the document would not cover
  // it.
  if (spare) xml->DestroyElement(spare);
  const bool saved = doc->SaveFile();
  xml->CloseDocument(doc);
  return saved;
}

}  // namespace Corvane
