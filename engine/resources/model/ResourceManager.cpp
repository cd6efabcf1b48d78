/*
 * Keeps the masters (Resource objects) of one manager filed by position, serial and name, creates
 * them on demand or from an XML list, and updates them in staggered frames. Instances read from
 * the list wait with their property links until onAllPluginsInit binds them to masters. Removal
 * has two steps: Remove takes the name away and queues the serial, and the next Update that gets
 * the lock erases the master from the lists and deletes it. Changes to the update list that find
 * the lock busy become jobs, and a sequence number on the master tells stale jobs from current
 * ones. The object itself is the lock for its containers.
 */
#include "engine/resources/ResourceManager.h"

#include <algorithm>
#include <cstring>
#include <unordered_set>

#include "engine/foundation/Log.h"
#include "engine/foundation/Profiler.h"
#include "engine/foundation/Registration.h"
#include "engine/foundation/Variant.h"
#include "engine/foundation/XML.h"
#include "engine/resources/Resource.h"
#include "engine/resources/ResourceInstance.h"
#include "platform/os/Os.h"

namespace Corvane {

namespace {
// Handed out by Init, one per manager. The manager that gets 1 is the one whose Update advances
// the frame counter.
std::atomic<int32_t> s_iNextManagerIndex{1};
std::atomic<uint32_t> s_uFrameCounter{1};
}  // namespace

uint32_t ResourceManager::GetFrameCounter() { return s_uFrameCounter.load(); }

// Managers already initialised keep their index. The next one to run Init gets 1 again and with it
// the task of advancing the counter.
void ResourceManager::ResetGlobalCounters() {
  s_iNextManagerIndex.store(1);
  s_uFrameCounter.store(1);
}

ResourceManager::ResourceManager() = default;
ResourceManager::~ResourceManager() = default;

void ResourceManager::RegisterProperties(const char* typeName) {
  PluginNode::RegisterProperties(typeName);
  RegisterFunction(typeName, FunctionInfo("(STRING)", "Find", "OBJECT", 1, MakeHandler(&ResourceManager::FindFN)));
  RegisterFunction(typeName, FunctionInfo("(STRING)", "List", "VOID", 1, MakeHandler(&ResourceManager::ListFN)));
  RegisterFunction(typeName, FunctionInfo("()", "GetCount", "INT", 0, MakeHandler(&ResourceManager::GetCountFN)));
  RegisterFunction(typeName,
                   FunctionInfo("(INT)", "GetResource", "OBJECT", 1, MakeHandler(&ResourceManager::GetResourceFN)));
}

// ---------------------------------------------------------------- lookups

Resource* ResourceManager::FindByIdLocked(int32_t serial) const {
  auto it = m_mIdToResource.find(serial);
  return it == m_mIdToResource.end() ? nullptr : it->second;
}

// A plain name is looked up exactly. A leading '*' asks for a substring: "*rock" gives the first
// master in filing order with "rock" anywhere in its name, and "*" alone matches the first one.
// The pointer carries no reference, and a later Update may delete a master that gets removed.
Resource* ResourceManager::Find(const char* name) {
  if (!name) return nullptr;
  Resource* found = nullptr;
  ScopedSharedLock hold(*this);
  if (name[0] == '*') {
    const char* part = name + 1;
    for (Resource* r : m_aResources) {
      // Remove drops the name entry at once but leaves the master in m_aResources, so this search
      // has to skip queued serials itself to agree with the exact lookup.
      if (std::find(m_aRemovalQueue.begin(), m_aRemovalQueue.end(), r->GetSerial()) != m_aRemovalQueue.end())
        continue;
      if (std::strstr(r->GetName().c_str(), part)) {
        found = r;
        break;
      }
    }
  } else {
    auto it = m_mNameToId.find(name);
    if (it != m_mNameToId.end()) found = FindByIdLocked(it->second);
  }
  return found;
}

Resource* ResourceManager::FindById(int32_t serial) {
  ScopedSharedLock hold(*this);
  return FindByIdLocked(serial);
}

// Masters queued for removal still count until Update has erased them.
size_t ResourceManager::GetCount() {
  ScopedSharedLock hold(*this);
  return m_aResources.size();
}

// Positions shift down when Update erases an earlier master, so a position is no lasting handle;
// the serial is. Past the end the result is null.
Resource* ResourceManager::GetResourceAt(size_t position) {
  ScopedSharedLock hold(*this);
  return position < m_aResources.size() ? m_aResources[position] : nullptr;
}

std::vector<Resource*> ResourceManager::CopyResources() {
  ScopedSharedLock hold(*this);
  return m_aResources;
}

std::vector<Resource*> ResourceManager::CopyUpdateList() {
  ScopedSharedLock hold(*this);
  return m_aUpdateList;
}

bool ResourceManager::IsOnUpdateList(Resource* master) {
  ScopedSharedLock hold(*this);
  return m_UpdateSet.count(master) != 0;
}

size_t ResourceManager::GetRemovalQueueSize() {
  ScopedSharedLock hold(*this);
  return m_aRemovalQueue.size();
}

size_t ResourceManager::GetPendingInstanceCount() {
  ScopedSharedLock hold(*this);
  return m_aPendingInstances.size();
}

size_t ResourceManager::GetPendingLinkCount() {
  ScopedSharedLock hold(*this);
  return m_aPendingLinks.size();
}

// Instances not yet bound to a master count as content too.
bool ResourceManager::IsEmpty() {
  ScopedSharedLock hold(*this);
  return m_aPendingInstances.empty() && m_aResources.empty();
}

// ---------------------------------------------------------------- filing

Resource* ResourceManager::GetOrCreate(const char* name, const char* typeName) {
  if (m_Children.empty() || !name || !*name) return nullptr;
  std::string type = typeName ? typeName : "";
  // Without a type, the first child flagged as a master class, in the order of m_Children, decides
  // it.
  if (type.empty()) {
    for (auto& [key, child] : m_Children) {
      if (child && (GetNodeFlags(child) & NODE_FLAG_MASTER)) {
        type = key;
        break;
      }
    }
    if (type.empty()) return nullptr;
  }
  if (Resource* found = Find(name)) {
    if (type == found->GetTypeName()) return found;
    // Same name but another class: Remove frees the name now, so the new master can be filed under
    // it while the old one waits for Update to delete it.
    Remove(found->GetSerial());
  }
  // Only classes whose objects are made on demand: a singleton or grouping
  // node would hand out itself.
  PluginNode* child = GetChild(type);
  if (!child || child->GetNodeKind() != NODE_PLAIN) return nullptr;
  PluginNode* made = child->CreateInstance();
  Resource* master = made != child ? dynamic_cast<Resource*>(made) : nullptr;
  if (!master) {
    if (made && made != child) made->Delete();
    return nullptr;
  }
  // The manager is set before Init and the name before PostLoad, so each of these steps can
  // already rely on what precedes it.
  master->SetManager(this);
  master->Init();
  SetProperty(Variant(name), master, "Name");
  master->PostLoad();
  // Filed last, so no lookup can return a master that has not been through Init and PostLoad.
  ScopedLock hold(*this);
  m_aResources.push_back(master);
  m_mIdToResource[master->GetSerial()] = master;
  m_mNameToId[name] = master->GetSerial();
  return master;
}

// Leaves the master in the lists and alive; the next Update that gets the lock finishes the work.
// An unknown serial is ignored, and a serial already queued is not queued twice.
void ResourceManager::Remove(int32_t serial) {
  ScopedLock hold(*this);
  if (Resource* r = FindByIdLocked(serial)) {
    if (std::find(m_aRemovalQueue.begin(), m_aRemovalQueue.end(), serial) == m_aRemovalQueue.end())
      m_aRemovalQueue.push_back(serial);
    auto it = m_mNameToId.find(r->GetName().ToStdString());
    // The name may belong to a newer master by now. If serial 5 was replaced under its name by
    // serial 9, a second Remove(5) must leave the entry that points to 9.
    if (it != m_mNameToId.end() && it->second == serial) m_mNameToId.erase(it);
  }
}

void ResourceManager::EraseFromUpdateListLocked(Resource* master) {
  // The set answers membership quickly and spares the linear search of the list for a master that
  // is not on it. Both must change together.
  if (m_UpdateSet.erase(master) == 0) return;
  m_aUpdateList.erase(std::remove(m_aUpdateList.begin(), m_aUpdateList.end(), master), m_aUpdateList.end());
}

void ResourceManager::AddToUpdate(Resource* master) {
  if (!master) return;
  // Raised before the lock is tried, so jobs deferred earlier for this master go stale. A job made
  // with sequence 7 finds 8 after this call and does nothing.
  master->NextUpdateSequence();
  if (!EnterOrDefer([master] { return new ResourceManagerTasks::AddToUpdateJob(master, master->GetUpdateSequence()); }))
    return;
  // EnterOrDefer returned true with the lock already held; adopting it makes this scope release it
  // without entering a second time.
  ScopedLock hold(*this, std::adopt_lock);
  // The set refuses a duplicate, so a master stands on the list once however often it is added.
  if (m_UpdateSet.insert(master).second) m_aUpdateList.push_back(master);
  // Left before Load, so the manager's lock is not held while the load is asked for.
  hold.Release();
  if (master->GetLoadingState() == LS_NONE) master->Load();
}

void ResourceManager::RemoveFromUpdate(Resource* master) {
  if (!master) return;
  // Makes a deferred add that has not yet run stale, so it cannot put the master back after this
  // removal.
  master->NextUpdateSequence();
  if (!EnterOrDefer(
          [master] { return new ResourceManagerTasks::RemoveFromUpdateJob(master, master->GetUpdateSequence()); }))
    return;
  ScopedLock hold(*this, std::adopt_lock);
  EraseFromUpdateListLocked(master);
}

// True means the caller now holds the lock and must release it; false means a job was queued and
// the caller must not touch the lists. The job is built only when it is needed, so it captures the
// sequence current at that moment.
bool ResourceManager::EnterOrDefer(const std::function<IThreadJob*()>& makeJob) {
  if (TryEnter(0)) return true;
  JobManager* jobs = JobManager::Get();
  if (jobs && !jobs->IsShutDown()) {
    Platform::Sleep(1);
    jobs->AddJob(makeJob());
    return false;
  }
  // No job manager to defer to: wait for the lock.
  Enter();
  return true;
}

void ResourceManager::ReloadAll() {
  std::vector<Resource*> list = CopyUpdateList();
  // All are referenced before the first Reload, so whatever one reload releases, the later entries
  // of the copy stay valid.
  for (Resource* r : list) r->AddRef();
  for (Resource* r : list) {
    r->Reload();
    r->Release();
  }
}

void ResourceManager::UnloadUnused() {
  ScopedLock hold(*this);
  std::vector<Resource*> list = m_aUpdateList;
  // Referenced in the same hold that copies the list, so no entry can be erased and deleted
  // between the two steps. The unloads then run without the lock.
  for (Resource* r : list) r->AddRef();
  hold.Release();
  for (Resource* r : list) {
    // A master stays loaded if it or the topmost object of its owner chain asks for it. With A
    // owned by B and B by C, the flags of A and C count and B is not asked. The master flag is
    // checked first because the cast to Resource is unchecked.
    bool keep = r->IsKeepLoaded();
    ILoadable* top = r;
    while (top->GetOwner()) top = top->GetOwner();
    if (top != r && (GetNodeFlags(top) & NODE_FLAG_MASTER) && static_cast<Resource*>(top)->IsKeepLoaded()) keep = true;
    if (!keep) r->Unload();
    r->Release();
  }
}

// ---------------------------------------------------------------- life cycle

void ResourceManager::Init() {
  m_iManagerIndex = s_iNextManagerIndex.fetch_add(1);
  PluginNode::Init();
  LoadResourceList();
}

void ResourceManager::Uninit() { PluginNode::Uninit(); }

void ResourceManager::Update() {
  CV_PROFILE_SCOPE("Corvane::ResourceManager::Update");
  // Counted before the lock is tried, so frames go on for the other managers even when this one
  // finds its lock busy and skips its turn.
  if (m_iManagerIndex == 1) s_uFrameCounter.fetch_add(1);
  if (!TryEnter(0)) return;
  ScopedLock hold(*this, std::adopt_lock);
  while (!m_aRemovalQueue.empty()) {
    const int32_t serial = m_aRemovalQueue.front();
    m_aRemovalQueue.pop_front();
    Resource* r = FindByIdLocked(serial);
    // The serial may have left the map since it was queued.
    if (!r) continue;
    // The update list, the resource list and the id map all forget the master before Delete, so
    // none keeps a pointer to it. Its name entry went in Remove.
    EraseFromUpdateListLocked(r);
    m_aResources.erase(std::remove(m_aResources.begin(), m_aResources.end(), r), m_aResources.end());
    m_mIdToResource.erase(serial);
    r->Delete();
  }
  // Spreads the work: manager 3 updates its masters when the counter is 3, 6, 9 and so on, manager
  // 1 on every count. An index of 0, before Init, is treated as 1. Removals above are not
  // staggered.
  const int32_t index = m_iManagerIndex > 0 ? m_iManagerIndex : 1;
  if (s_uFrameCounter.load() % static_cast<uint32_t>(index) == 0) {
    // Iterates over a referenced copy, since an update may change m_aUpdateList. The lock stays
    // held through the pass, so an add or remove from another thread meanwhile is deferred to a
    // job instead of waiting.
    std::vector<Resource*> list = m_aUpdateList;
    for (Resource* r : list) r->AddRef();
    // One budget spans the whole pass, so the masters share it; the fills it put off are added to
    // the running total afterwards.
    Resource::PoolFillBudget budget(m_iPoolFillBudgetUs);
    for (Resource* r : list) {
      r->Update();
      r->Release();
    }
    m_uDeferredPoolFills += budget.GetDeferred();
  }
}

void ResourceManager::onAllPluginsInit() {
  ScopedLock hold(*this);
  if (m_aPendingInstances.empty()) return;
  std::vector<ResourceInstance*> instances;
  // Swapped out under the lock, so each instance and link is handled once and the binding below
  // runs without the lock.
  instances.swap(m_aPendingInstances);
  std::vector<PendingLink> links;
  links.swap(m_aPendingLinks);
  hold.Release();

  std::unordered_set<PluginNode*> dropped;
  for (ResourceInstance* instance : instances) {
    const std::string managerName = instance->GetInstanceManager().ToStdString();
    // An instance names its manager, which need not be this one. That is why binding waits until
    // now instead of happening while the list is read.
    ResourceManager* manager = dynamic_cast<ResourceManager*>(GetPluginNodeByName(managerName));
    if (manager) {
      if (Resource* master = manager->Find(instance->GetName().c_str())) {
        master->InitInstance(instance);
        continue;
      }
      CV_LOG(LOG_WARNING, "Corvane::ResourceManager::onAllPluginsInit(93)->Warning: %s", "Resource not found: %s",
             instance->GetName().c_str());
    } else {
      CV_LOG(LOG_WARNING, "Corvane::ResourceManager::onAllPluginsInit(93)->Warning: %s",
             "ResourceManager not found: %s", managerName.c_str());
    }
    // Remembered by address because links may still point to it. The pass over the links compares
    // these pointers and does not follow them.
    dropped.insert(instance);
    instance->SetFinalDelete(true);
    instance->Delete();
  }

  // Runs after every instance has been tried, so a link can be judged by whether its value got a
  // master, whatever the order in the list.
  for (const PendingLink& link : links) {
    if (!link.pValue || !link.pOwner) continue;
    // An owner deleted above takes no links.
    if (dropped.count(link.pOwner)) continue;
    // The set is asked before the cast, since dynamic_cast would read an object that has already
    // been given up. A value that is a master rather than an instance also ends as null and is
    // reported.
    ResourceInstance* value = dropped.count(link.pValue) ? nullptr : dynamic_cast<ResourceInstance*>(link.pValue);
    if (value && value->GetMaster()) {
      SetProperty(Variant(static_cast<Scriptable*>(value)), link.pOwner, link.sProperty,
                  static_cast<uint32_t>(link.iIndex));
    } else {
      CV_LOG(LOG_WARNING, "Corvane::ResourceManager::onAllPluginsInit(123)->Warning: %s",
             "Instance master is NULL: %s (in %s)", link.sProperty.c_str(), link.pOwner->GetName().c_str());
    }
  }
}

void ResourceManager::onPreUninit() {
  // Everything is detached in one hold, so later lookups find the manager empty. The deletions
  // then work on the local copies with the lock left.
  ScopedLock hold(*this);
  m_aUpdateList.clear();
  m_UpdateSet.clear();
  std::vector<ResourceInstance*> pending;
  pending.swap(m_aPendingInstances);
  m_aPendingLinks.clear();
  std::vector<Resource*> resources;
  resources.swap(m_aResources);
  m_mIdToResource.clear();
  m_mNameToId.clear();
  m_aRemovalQueue.clear();
  hold.Release();
  for (ResourceInstance* instance : pending) {
    instance->SetFinalDelete(true);
    instance->Delete();
  }
  for (Resource* r : resources) {
    r->SetKeepLoaded(false);
    r->Delete();
  }
}

// ---------------------------------------------------------------- lists

void ResourceManager::LoadResourceList() {
  if (!HasResourceList()) return;
  IXML* xml = IXML::Get();
  if (!xml) return;
  const std::string fileName = std::string("resources/") + GetListName() + ".xml";
  ITiXMLDoc* doc = xml->OpenDocument(fileName.c_str());
  if (!doc) return;  // missing, empty or malformed: no masters
  LoadListedMasters(doc);
  xml->CloseDocument(doc);
}

void ResourceManager::LoadListedMasters(ITiXMLDoc* doc) {
  if (!doc) return;
  for (ITiXMLElement* element = doc->FirstChildElement(); element; element = element->NextSiblingElement()) {
    PluginNode* object = LoadObject(element, 0);
    if (!object) continue;
    // Read once LoadObject has set the listed properties and called PostLoad.
    if (ITiXMLElement* user = element->FirstChildElement("UserXML")) object->ReadUserXML(user);
  }
}

// Turns one element into an instance or a master, then applies its child elements as properties.
// Nested objects recurse with depth + 1, and an element deeper than MAX_LIST_DEPTH yields null.
// Top-level elements start at 0.
PluginNode* ResourceManager::LoadObject(ITiXMLElement* element, int32_t depth) {
  if (!element || depth > MAX_LIST_DEPTH) return nullptr;
  std::string name;
  std::string type;
  bool haveName = false;
  bool haveType = false;
  // A first pass just for name and type, which may stand anywhere among the children; the object
  // must exist before the other properties can be set.
  for (ITiXMLElement* child = element->FirstChildElement(); child && !(haveName && haveType);
       child = child->NextSiblingElement()) {
    const std::string property = child->GetAttributeString("Name", "");
    if (property == "Name") {
      name = child->GetAttributeString("Val", "");
      haveName = true;
    } else if (property == "TypeName") {
      type = child->GetAttributeString("Val", "");
      haveType = true;
    }
  }
  if (name.empty() || type.empty()) return nullptr;
  PluginNode* typeNode = GetPluginNodeByName(type);
  if (!typeNode) return nullptr;

  const uint32_t flags = GetNodeFlags(typeNode);
  PluginNode* result = nullptr;
  if (flags & NODE_FLAG_INSTANCE) {
    // Only classes whose objects are made on demand: a grouping node would hand out itself.
    if (typeNode->GetNodeKind() != NODE_PLAIN) return nullptr;
    // Getting the type node itself back means no new object was made, so it must be neither used
    // as an instance nor deleted.
    PluginNode* made = GetPluginByName(type);
    ResourceInstance* instance = made != typeNode ? dynamic_cast<ResourceInstance*>(made) : nullptr;
    if (!instance) {
      if (made && made != typeNode) made->Delete();
      return nullptr;
    }
    SetProperty(Variant(name.c_str()), instance, "Name");
    ScopedLock hold(*this);
    // Queued before its properties are read. It has no master yet; onAllPluginsInit looks for one
    // or deletes the instance.
    m_aPendingInstances.push_back(instance);
    hold.Release();
    result = instance;
  } else if (!(flags & NODE_FLAG_MASTER)) {
    return nullptr;
  } else {
    // A master of this name and type that already exists is returned, so a second entry for it
    // sets its properties on the same object.
    result = GetOrCreate(name.c_str(), type.c_str());
    if (!result) return nullptr;
  }

  for (ITiXMLElement* child = element->FirstChildElement(); child; child = child->NextSiblingElement()) {
    const std::string property = child->GetAttributeString("Name", "");
    if (property == "Name" || property == "TypeName") continue;
    const PropertyInfo* info = result->FindProperty(property);
    if (!info || info->IsGroup()) continue;
    const int32_t index = child->GetAttributeInt("Index", 0);
    // Index defaults to 0, which suits single values. A property with 4 slots takes 0 to 3;
    // anything else is logged and skipped, and the rest of the element is still read.
    if (index < 0 || static_cast<uint32_t>(index) >= info->count) {
      CV_LOG(LOG_ERROR, "Corvane::ResourceManager::LoadObject->ERROR: %s", "%s: %s[%i] refused: %u slots", name.c_str(),
             property.c_str(), index, info->count);
      continue;
    }
    if (info->type == PT_OBJECT) {
      // The recursion runs before the lock is taken. The value is stored as a link instead of
      // being set, because an instance has no master yet; a null value is stored too and skipped
      // when links are applied.
      PluginNode* value = LoadObject(child, depth + 1);
      ScopedLock hold(*this);
      m_aPendingLinks.push_back({result, property, index, value});
    } else if (index >= 0) {
      SetProperty(Variant(child->GetAttributeString("Val", "").c_str()), result, property,
                  static_cast<uint32_t>(index));
    }
  }
  // For a master just made by GetOrCreate this is the second PostLoad: the first saw the name
  // alone, this one sees the listed properties.
  result->PostLoad();
  return result;
}

// Writes each property slot as an "Att" element with the Name, Index and Val attributes that
// LoadObject reads. An object value becomes a nested element holding its own properties instead of
// a Val. With saveableOnly set, objects that are not saveable are left out at every level.
void SaveObjectAttributes(IXML* xml, ITiXMLElement* parent, Scriptable* object, bool saveableOnly) {
  if (!xml || !parent || !object) return;
  std::vector<const PropertyInfo*> properties;
  for (const PropertyInfo& info : GetPropertyList(object->GetTypeIndex()))
    if (info.size != 0) properties.push_back(&info);
  // Sorted by name so the output does not depend on the order of registration; properties of equal
  // name keep their relative order.
  std::stable_sort(properties.begin(), properties.end(),
                   [](const PropertyInfo* a, const PropertyInfo* b) { return a->name < b->name; });
  for (const PropertyInfo* info : properties) {
    for (uint32_t i = 0; i < info->count; ++i) {
      const Variant value = ReadProperty(*info, object, i);
      Scriptable* target = info->type == PT_OBJECT ? value.ToObject() : nullptr;
      if (info->type == PT_OBJECT && (!target || (saveableOnly && !target->IsSaveable()))) continue;
      ITiXMLElement* element = xml->CreateElement("Att");
      element->SetAttributeString("Name", info->name.c_str());
      // Left out for single values, where LoadObject falls back to 0.
      if (info->count > 1) element->SetAttributeInt("Index", static_cast<int32_t>(i));
      if (target)
        SaveObjectAttributes(xml, element, target, saveableOnly);
      else
        element->SetAttributeString("Val", value.ToStdString().c_str());
      parent->AppendChild(element);
    }
  }
}

void ResourceManager::SaveObject(IXML* xml, ITiXMLElement* parent, Scriptable* object) {
  SaveObjectAttributes(xml, parent, object, true);
}

// ---------------------------------------------------------------- script and dynamic properties

PropertyInfo ResourceManager::GetDynamicProperty(uint32_t id) {
  PropertyInfo info;
  Resource* r = FindById(static_cast<int32_t>(id));
  if (!r) return info;
  info.uid = id;
  info.name = r->GetName().ToStdString();
  info.count = 1;
  info.type = PT_OBJECT;
  info.size = GetPropertyTypeSize(PT_OBJECT);
  return info;
}

PropertyInfo ResourceManager::FindDynamicProperty(const char* name) {
  PropertyInfo info;
  Resource* r = Find(name);
  if (!r) return info;
  info.uid = static_cast<uint32_t>(r->GetSerial());
  // Keeps the name as asked: for a '*' search this is the pattern, not the resource's own name.
  // The uid is what leads back to the resource in GetDynamicValue.
  info.name = name;
  info.count = 1;
  info.type = PT_OBJECT;
  info.size = GetPropertyTypeSize(PT_OBJECT);
  return info;
}

Variant ResourceManager::GetDynamicValue(uint32_t id, uint32_t element) {
  Resource* r = FindById(static_cast<int32_t>(id));
  return r ? Variant(static_cast<Scriptable*>(r)) : Variant();
}

Variant* ResourceManager::FindFN(Variant* result, uint32_t argc, Variant* argv) {
  if (argc == 0) {
    *result = Variant(int32_t(0));
    return result;
  }
  // A string is searched by name, '*' included; any other type is converted to an integer and
  // taken as a serial. No match gives a null object, while a call without arguments gives the
  // integer 0.
  Resource* r = argv[0].GetType() == PT_STRING ? Find(argv[0].ToStdString().c_str()) : FindById(argv[0].ToInt());
  *result = Variant(static_cast<Scriptable*>(r));
  return result;
}

Variant* ResourceManager::ListFN(Variant* result, uint32_t argc, Variant* argv) {
  *result = Variant(int32_t(0));
  return result;
}

Variant* ResourceManager::GetCountFN(Variant* result, uint32_t argc, Variant* argv) {
  *result = Variant::Enum(static_cast<int32_t>(GetCount()));
  return result;
}

Variant* ResourceManager::GetResourceFN(Variant* result, uint32_t argc, Variant* argv) {
  Resource* r = nullptr;
  if (argc > 0) {
    const int32_t position = argv[0].ToInt();
    // Negative positions are turned away before the cast to size_t, and the script gets a null
    // object.
    if (position >= 0) r = GetResourceAt(static_cast<size_t>(position));
  }
  *result = Variant(static_cast<Scriptable*>(r));
  return result;
}

// ---------------------------------------------------------------- deferred jobs

namespace ResourceManagerTasks {

AddToUpdateJob::AddToUpdateJob(Resource* master, int32_t sequence) : m_pMaster(master), m_iSequence(sequence) {
  // The reference keeps the master's memory valid until the job is destroyed, even if it is
  // deleted while the job waits.
  m_pMaster->AddRef();
}

AddToUpdateJob::~AddToUpdateJob() { m_pMaster->Release(); }

void AddToUpdateJob::Run() {
  // Any add or remove since this job was made has raised the sequence and settled the matter, so
  // the job gives way.
  if (m_pMaster->IsDeleted() || m_pMaster->GetUpdateSequence() != m_iSequence) return;
  const int32_t state = m_pMaster->GetLoadingState();
  // Nothing is loaded or on its way in these states, so a late add would only bring back a master
  // that has been let go.
  if (state == LS_NONE || state == LS_UNLOADING) return;
  // Goes through the full AddToUpdate, which raises the sequence again and, if the lock is still
  // busy, queues a fresh job.
  if (ResourceManager* manager = m_pMaster->GetManager()) manager->AddToUpdate(m_pMaster);
}

RemoveFromUpdateJob::RemoveFromUpdateJob(Resource* master, int32_t sequence)
    : m_pMaster(master), m_iSequence(sequence) {
  m_pMaster->AddRef();
}

RemoveFromUpdateJob::~RemoveFromUpdateJob() { m_pMaster->Release(); }

void RemoveFromUpdateJob::Run() {
  if (m_pMaster->IsDeleted() || m_pMaster->GetUpdateSequence() != m_iSequence) return;
  // The master may have found users again, or been loaded, while the job waited; in either case it
  // has to stay on the update list.
  if (m_pMaster->GetUsers() != 0) return;
  const int32_t state = m_pMaster->GetLoadingState();
  if (state != LS_NONE && state != LS_UNLOADING) return;
  if (ResourceManager* manager = m_pMaster->GetManager()) manager->RemoveFromUpdate(m_pMaster);
}

}  // namespace ResourceManagerTasks

}  // namespace Corvane
