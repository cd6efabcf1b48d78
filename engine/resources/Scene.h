// One level's objects: the regular objects (saved to scene files) and the
// volatile ones (short-lived, never saved), each with an add queue and a
// remove queue so that objects can be made on loading threads and removed
// during their own update. Update applies the queues once per frame and, while
// the scene has an active camera, updates every object and decides its
// visibility.
//
// Locks, always taken in this order: the object-list lock (the scene itself),
// then the queue lock; the volatile queue lock, then the volatile list lock.
// None is held while an object's hooks (onAddToScene, onRemoveFromScene,
// PostLoad, Load, Uninit, Delete) run: hooks may run script, and script that
// loads or clears the scene holds the script manager's lock before these.
#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "engine/foundation/Locks.h"
#include "engine/foundation/PluginNode.h"

namespace Corvane {

class Entity;
class IXML;
class ITiXMLElement;
class SceneLoader;
class SceneTree;

// What the scene needs of its active camera; the camera class implements it.
class ISceneView {
 public:
  virtual ~ISceneView() = default;
  virtual void SetActiveView(bool active) = 0;
  // Whether the box given by its eight world corners is inside the view.
  virtual bool IsBoxInFrustum(const Vector3* corners) = 0;
  // Where an axis-aligned box lies against the view: OUTSIDE when no box
  // within it passes IsBoxInFrustum, INSIDE when every box within it does,
  // PARTLY otherwise or when the view cannot tell.
  enum class BoxSide { OUTSIDE, PARTLY, INSIDE };
  virtual BoxSide ClassifyBox(const Vector3& /*low*/, const Vector3& /*high*/) { return BoxSide::PARTLY; }
};

class Scene : public PluginNode, public ICriticalSection {
  CV_CLASS(Scene, PluginNode)
  CV_TYPE_NAME("Scene")
  CV_MASTER(Scene)

 public:
  // Object elements nested deeper than this below a top-level one are refused.
  static constexpr int32_t MAX_OBJECT_DEPTH = 8;

  Scene();
  ~Scene() override;

  const char* GetClassName() const override { return "Scene"; }
  void onAllPluginsInit() override;
  // Waits for a running load, then deletes every object.
  void onPreUninit() override;
  void Update() override;
  void Uninit() override;

  virtual PluginNode* LoadObject(ITiXMLElement* element, int32_t depth);
  virtual void SaveObject(IXML* xml, ITiXMLElement* element, Scriptable* object);
  // Called by the loader when its work is done (or will not be done).
  virtual void SetLoader(SceneLoader* loader);
  // Reads "scenes/<name>"; immediate on this thread, else on a loading thread.
  virtual void Load(const char* name, bool immediate);
  virtual bool Save(const char* name);

  void AddObject(Entity* object);
  void RemoveObject(Entity* object);
  void AddVolatileObject(Entity* object);
  void RemoveVolatileObject(Entity* object);

  // "*part": first regular object whose name contains part; else exact name.
  Entity* Find(const char* name);
  Entity* FindById(int32_t serial);
  // Everything goes to the remove queue; deleted at the next Update.
  void Clear();
  void SetName(const char* name);
  // The camera's ISceneView (when it has one) gets the active-view flag.
  void SetActiveCamera(Entity* camera);
  Entity* GetActiveCamera() const { return m_pActiveCamera; }
  // The scene's spatial index, made from the "SceneTree" master when all
  // plug-ins are initialised; null before.
  SceneTree* GetSceneTree() const { return m_pTree; }
  // A copy: a loading thread (the terrain's height file) reads it while the
  // main thread loads or clears the scene.
  std::string GetSceneName() const {
    std::lock_guard<std::mutex> hold(m_SceneNameLock);
    return m_sName;
  }
  bool IsLoading() const { return m_bLoading.load(); }

  // The visibility step of a frame, after every object's update. With a
  // tree: the tree places the objects of both lists (volatile first), then
  // an object in a cell the tree marks hidden is not visible, one not
  // activated by visibility is, and the others take the view's box test;
  // without a tree the view's test alone. Visible, and for ActivationType
  // "Visibility" Active, are set where they differ; then the tree's
  // ClearDirty.
  static void DecideVisibility(SceneTree* tree, ISceneView* view, const std::vector<Entity*>& volatiles,
                               const std::vector<Entity*>& objects);

  // Snapshots for callers on the main thread.
  std::vector<Entity*> GetObjects();
  std::vector<Entity*> GetVolatileObjects();
  size_t GetAddQueueSize();
  // Keeps the name index up to date when a listed object is renamed.
  void OnObjectRenamed(Entity* object, const std::string& previous);

  // Asks a background load to stop: it reads no further object, and the
  // objects it had read leave at the next Update with the load's end.
  void CancelLoad();

  // Reads the elements of an open document into the add queue; false when the
  // loop stopped early. With a loader (a background load) the loop stops when
  // the load is cancelled or the application quits, the queued objects are
  // noted in the loader, and the "Invalid object" line names the loader.
  bool ReadDocument(ITiXMLElement* document, SceneLoader* loader);

 protected:
  void MakeUniqueName(Entity* object);
  // The name index of the object list: objects join and leave it with the list.
  void ListObject(Entity* object);
  void UnlistObject(Entity* object);
  void UnlistAll(const std::vector<Entity*>& objects);
  // The listed object of that name first in list order, or null.
  Entity* FindListed(const std::string& name);
  Entity* FindQueued(const std::string& name);
  // Under m_NameLock.
  void IndexName(Entity* object, const std::string& name);
  void UnindexName(Entity* object, const std::string& name);
  // Applies a finished background load; true when one was finished.
  bool FinishLoad();
  void ApplyQueues();
  void ApplyVolatileQueues();
  // The end of an object taken out of its list: hooks, Uninit, Delete.
  void EndObject(Entity* object);
  // onRemoveFromScene for those still in a scene; called without the locks.
  void LeaveScene(const std::vector<Entity*>& objects);
  void JoinBatch(const std::vector<Entity*>& batch, const std::function<void(Entity*)>& list);
  void WithdrawBatch(const std::vector<Entity*>& batch, size_t from);
  void UpdateObjects();
  // Takes the objects of a cancelled load out of the add queue or the list;
  // they are deleted by the removal step.
  void WithdrawLoadedObjects(const std::vector<std::pair<Entity*, int32_t>>& objects);

  std::string m_sName;
  mutable std::mutex m_SceneNameLock;
  Entity* m_pActiveCamera = nullptr;
  SceneTree* m_pTree = nullptr;
  std::vector<Entity*> m_aObjects;
  // Listed objects by name, and per base of derived names ("base_N") the
  // number below which every derived name is listed. Under m_NameLock.
  std::mutex m_NameLock;
  std::unordered_map<std::string, std::vector<Entity*>> m_NameIndex;
  std::unordered_map<std::string, int32_t> m_FirstFreeNumber;
  std::vector<Entity*> m_aVolatileObjects;
  std::vector<Entity*> m_aRemoveQueue;
  std::vector<Entity*> m_aAddQueue;
  ICriticalSection m_QueueLock;
  std::vector<Entity*> m_aVolatileRemoveQueue;
  std::vector<Entity*> m_aVolatileAddQueue;
  ICriticalSection m_VolatileQueueLock;
  ICriticalSection m_VolatileListLock;
  std::atomic<bool> m_bLoading{false};
  // Counts the clears: a batch being joined stops at one a hook made.
  std::atomic<uint32_t> m_uClears{0};
  std::atomic<SceneLoader*> m_pLoader{nullptr};
  // The loader of the load under way (main thread only), for CancelLoad.
  SceneLoader* m_pRunningLoader = nullptr;
  bool m_bRegistered = false;
};

}  // namespace Corvane
