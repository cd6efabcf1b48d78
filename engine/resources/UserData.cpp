/*
 * Ties an XML document to the load state of a resource and publishes the manager its classes are
 * registered with. Loading opens the document named by FileName, Save writes it back, and
 * unloading closes it; m_pDocument carries the document between these calls. The manager puts
 * itself into its service slot when constructed and registers the resource and instance classes in
 * onCreate.
 */
#include "engine/resources/UserData.h"

#include "engine/foundation/Log.h"
#include "engine/foundation/Registration.h"
#include "engine/foundation/ServiceSlot.h"
#include "engine/foundation/Variant.h"
#include "engine/foundation/XML.h"
#include "engine/resources/filesystem/DataPath.h"

namespace Corvane {

// ---------------------------------------------------------------- UserData

void UserData::RegisterProperties(const char* typeName) {
  Resource::RegisterProperties(typeName);
  RegisterProperty(typeName, PropertyInfo(PT_STRING, "FileName", CV_OFFSET(m_FileName), 1));
  RegisterProperty(typeName, PropertyInfo(PT_VECTOR3, "Pos", CV_OFFSET(m_vPos), 1));
  RegisterProperty(typeName,
                   PropertyInfo(PT_OBJECT, "Other", CV_OFFSET(m_pOther), 1, MakeSetter(&UserData::SetOtherCB)));
  RegisterProperty(typeName, PropertyInfo::Group("Other data"));
  RegisterProperty(typeName, PropertyInfo(PT_INT, "Num", CV_OFFSET(m_iNum), 1));
  RegisterProperty(typeName, PropertyInfo(PT_FLOAT, "iArray", CV_OFFSET(m_afArray), ARRAY_SIZE));
  RegisterProperty(typeName, PropertyInfo(PT_BOOL, "FromFile", CV_OFFSET(m_bFromFile), 1));
}

void UserData::SetOtherCB(const Variant* value, uint32_t element) {
  // The property has a single element, so any other index is ignored.
  if (element == 0) SetInstanceProperty("Other", &m_pOther, element, value);
}

bool UserData::onLoad() {
  IXML* xml = IXML::Get();
  // A document left open (a load that follows no unload) is read again.
  if (m_pDocument && xml) xml->CloseDocument(m_pDocument);
  // Cleared before the open, so a failed load leaves GetDocument returning null instead of the
  // closed document.
  m_pDocument = nullptr;
  if (!m_FileName.IsEmpty()) {
    // Without an XML service doc is null too, so a named document then fails the load just as one
    // that cannot be opened does.
    ITiXMLDoc* doc = xml ? xml->OpenDocument(m_FileName.c_str()) : nullptr;
    if (!doc) {
      CV_LOG(LOG_ERROR, "Corvane::UserData::onLoad(37)->ERROR: %s", "Could not open the document of %s: %s",
             m_Name.c_str(), PrintableName(m_FileName.c_str()).c_str());
      AbandonLoad();
      return false;
    }
    m_pDocument = doc;
  }
  return Resource::onLoad();
}

void UserData::onUnload() {
  if (m_pDocument) {
    if (IXML* xml = IXML::Get()) xml->CloseDocument(m_pDocument);
    // Reset so that a second unload does not close the same document twice.
    m_pDocument = nullptr;
  }
  Resource::onUnload();
}

bool UserData::Save() {
  // A resource with an empty FileName loads without a document, so saving it returns false.
  if (!IsLoaded() || !m_pDocument) return false;
  return m_pDocument->SaveFile();
}

// ---------------------------------------------------------------- UserDataManager

UserDataManager::UserDataManager() { ServiceSlot<UserDataManager>::Set(this); }

UserDataManager::~UserDataManager() {
  ServiceSlot<UserDataManager>::Clear(this);
}

UserDataManager* UserDataManager::Get() { return ServiceSlot<UserDataManager>::Get(); }

void UserDataManager::onCreate() {
  RegisterPlugin<UserData>(this);
  RegisterPlugin<UserDataInstance>(this);
}

}  // namespace Corvane
