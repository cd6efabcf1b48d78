/*
 * Keeps an XML document open for as long as its resource is loaded and writes it back on request.
 * Loading opens the named file or creates an empty document; unloading closes it without saving,
 * so changes last only if Save ran before. When a present file cannot be opened as XML, its bytes
 * are held in memory until the first Save has written them to a second file. The manager publishes
 * itself through a service slot and registers the resource and instance types.
 */
#include "engine/resources/UserData.h"

#include "engine/foundation/FileAccess.h"
#include "engine/foundation/Log.h"
#include "engine/foundation/Registration.h"
#include "engine/foundation/ServiceSlot.h"
#include "engine/foundation/Variant.h"
#include "engine/foundation/XML.h"
#include "engine/resources/filesystem/DataPath.h"
#include "engine/resources/filesystem/FileSystem.h"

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
  // One property covers ARRAY_SIZE floats, addressed by element index.
  RegisterProperty(typeName, PropertyInfo(PT_FLOAT, "iArray", CV_OFFSET(m_afArray), ARRAY_SIZE));
  RegisterProperty(typeName, PropertyInfo(PT_BOOL, "FromFile", CV_OFFSET(m_bFromFile), 1));
}

void UserData::SetOtherCB(const Variant* value, uint32_t element) {
  // m_pOther is a single pointer, so an element above 0 is ignored.
  if (element == 0) SetInstanceProperty("Other", &m_pOther, element, value);
}

bool UserData::onLoad() {
  IXML* xml = IXML::Get();
  // A document left open (a load that follows no unload) is read again.
  if (m_pDocument && xml) xml->CloseDocument(m_pDocument);
  // Cleared before the file name is looked at, so a load without a name or XML service leaves no
  // stale document or kept bytes behind.
  m_pDocument = nullptr;
  m_sDamaged.clear();
  m_bKeepDamaged = false;
  if (!m_FileName.IsEmpty() && xml) {
    // A file that is not there yet gives an empty document: Save creates it.
    std::string text;
    IFileAccess* files = GetFileAccess();
    FileSystem* disk = FileSystem::Get();
    // Either source is enough: a file that the direct read misses still counts as present if the
    // file system knows it.
    const bool present = (files && files->ReadWholeFile(m_FileName.c_str(), text)) ||
                         (disk && disk->Exists(m_FileName.c_str()));
    ITiXMLDoc* doc = present ? xml->OpenDocument(m_FileName.c_str()) : nullptr;
    if (present && !doc) {
      // Empty or malformed: loaded empty; the first Save keeps the old bytes beside it.
      CV_LOG(LOG_WARNING, "Corvane::UserData::onLoad->Warning: %s",
             "The document %s of %s cannot be read; it loads empty and its file is kept as %s%s at the first save",
             PrintableName(m_FileName.c_str()).c_str(), m_Name.c_str(), PrintableName(m_FileName.c_str()).c_str(),
             DAMAGED_SUFFIX);
      m_sDamaged = std::move(text);
      // A separate flag is needed because the damaged file may be empty, and then m_sDamaged alone
      // could not tell that a copy is due.
      m_bKeepDamaged = true;
    }
    m_pDocument = doc ? doc : xml->CreateDocument(m_FileName.c_str());
  }
  return Resource::onLoad();
}

void UserData::onUnload() {
  if (m_pDocument) {
    // Documents are closed through the service that made them; without it the pointer is just
    // dropped.
    if (IXML* xml = IXML::Get()) xml->CloseDocument(m_pDocument);
    m_pDocument = nullptr;
  }
  m_sDamaged.clear();
  m_bKeepDamaged = false;
  Resource::onUnload();
}

// Returns false when the resource is not loaded, has no document, or its damaged original could
// not be copied. In the last case the flag stays set, so the next call tries the copy again.
bool UserData::Save() {
  if (!IsLoaded() || !m_pDocument) return false;
  if (m_bKeepDamaged) {
    IFileAccess* files = GetFileAccess();
    const std::string kept = std::string(m_FileName.c_str()) + DAMAGED_SUFFIX;
    // Nothing the file held is written over before it is kept.
    if (!files || !files->WriteWholeFile(kept.c_str(), m_sDamaged)) {
      CV_LOG(LOG_ERROR, "Corvane::UserData::Save->ERROR: %s", "Cannot keep the damaged %s as %s; not saved",
             PrintableName(m_FileName.c_str()).c_str(), PrintableName(kept).c_str());
      return false;
    }
    // Cleared only after the copy succeeded; later saves then skip this step and cannot replace
    // the copy with newer content.
    m_sDamaged.clear();
    m_bKeepDamaged = false;
  }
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
