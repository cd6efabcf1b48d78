// User data: a resource standing for an XML document of its own ("FileName"),
// opened while the resource is loaded and written back by Save, plus a few
// free reflected values for scripts and tools. Its manager reads the resource
// list "UserData"; game code files its named templates under it too.
#pragma once
#include <atomic>
#include <cstdint>
#include <string>

#include "engine/foundation/Math.h"
#include "engine/foundation/String.h"
#include "engine/resources/Resource.h"
#include "engine/resources/ResourceInstance.h"
#include "engine/resources/ResourceManager.h"

namespace Corvane {

class ITiXMLDoc;

class UserData : public Resource {
  CV_CLASS(UserData, Resource)
  CV_TYPE_NAME("UserData")
  CV_MASTER(UserData)

 public:
  static constexpr uint32_t ARRAY_SIZE = 16;

  const char* GetClassName() const override { return "UserDataBase"; }
  void RegisterProperties(const char* typeName) override;
  // Opens the document "FileName"; an empty name loads without a document. A
  // missing file loads an empty document, silently; an empty or malformed one
  // loads an empty document too, with a warning naming it.
  bool onLoad() override;
  // Closes the document.
  void onUnload() override;
  const char* GetInstanceTypeName() const override { return "UserDataInstance"; }

  // Writes the loaded document back to its file; false without one. The first
  // save over a file that could not be read keeps that file's bytes beside it,
  // under its name followed by DAMAGED_SUFFIX.
  virtual bool Save();
  static constexpr const char* DAMAGED_SUFFIX = ".damaged";

  // The open document while loaded, else null.
  ITiXMLDoc* GetDocument() const { return m_pDocument; }
  const String& GetFileName() const { return m_FileName; }
  const Vector3& GetPos() const { return m_vPos; }
  Scriptable* GetOther() const { return m_pOther; }
  int32_t GetNum() const { return m_iNum; }
  const float* GetArray() const { return m_afArray; }
  bool GetFromFile() const { return m_bFromFile; }

  // "Other" holds a resource instance of this resource's own, as every object slot does.
  void SetOtherCB(const Variant* value, uint32_t element);

 private:
  ITiXMLDoc* m_pDocument = nullptr;
  String m_FileName;
  Vector3 m_vPos;
  Scriptable* m_pOther = nullptr;
  int32_t m_iNum = 1;
  float m_afArray[ARRAY_SIZE] = {};
  bool m_bFromFile = false;
  // The bytes of a file that could not be read, until the first save keeps them.
  std::string m_sDamaged;
  bool m_bKeepDamaged = false;
};

class UserDataInstance : public ResourceInstance {
  CV_CLASS(UserDataInstance, ResourceInstance)
  CV_TYPE_NAME("UserDataInstance")
  CV_MASTER(UserDataInstance)

 public:
  const char* GetClassName() const override { return "UserDataRefBase"; }
};

class UserDataManager : public EntityResourceManager {
  CV_CLASS(UserDataManager, EntityResourceManager)
  CV_TYPE_NAME("UserDataManager")
  CV_SINGLETON()

 public:
  UserDataManager();
  ~UserDataManager() override;

  // The process-wide user data manager (set by the constructor), or null.
  static UserDataManager* Get();

  const char* GetClassName() const override { return "UserDataManagerBase"; }
  void onCreate() override;
  const char* GetListName() const override { return "UserData"; }
  bool HasResourceList() const override { return true; }

 private:
};

}  // namespace Corvane
