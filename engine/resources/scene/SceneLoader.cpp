/*
 * Reads one scene document into its target scene, then gives the loader back to that scene once,
 * whether the load finishes or is cancelled. onLoad does the reading, and the cancel path may
 * reach HandBack as well.
 */
#include "engine/resources/SceneLoader.h"

#include "engine/foundation/XML.h"
#include "engine/resources/Entity.h"
#include "engine/resources/ResourceLoader.h"
#include "engine/resources/Scene.h"

namespace Corvane {

SceneLoader::SceneLoader(Scene* target, const char* name) : m_sFileName(name ? name : ""), m_pTarget(target) {}

SceneLoader::~SceneLoader() = default;

bool SceneLoader::onLoad() {
  IXML* xml = IXML::Get();
  const std::string path = "scenes/" + m_sFileName;
  ITiXMLDoc* doc = (xml && m_pTarget) ? xml->OpenDocument(path.c_str()) : nullptr;
  if (doc) {
    m_pTarget->ReadDocument(doc, this);
    xml->CloseDocument(doc);
  }
  if (IsCancelled()) {
    // The loading thread drops the request; its CancelLoadRequest hands the
    // loader back, and the scene takes out what was read.
    m_bCancelled.store(true);
    return false;
  }
  ILoadable::onLoad();
  HandBack();
  return true;
}

bool SceneLoader::IsCancelled() const {
  // Either flag is enough to cancel: the loader's own or the one on its request. Without a request
  // only the loader's own flag counts.
  if (m_bCancelled.load()) return true;
  const LoadRequest* request = GetLoadableWork();
  return request && request->m_bCancelled.load();
}

void SceneLoader::NoteObject(Entity* object) {
  if (object) m_aObjects.emplace_back(object, object->GetSerial());
}

void SceneLoader::CancelLoadRequest() {
  m_bCancelled.store(true);
  ILoadable::CancelLoadRequest();
  HandBack();
}

void SceneLoader::HandBack() {
  // exchange returns the previous value, so only the first caller reaches SetLoader.
  if (m_bHandedBack.exchange(true)) return;
  if (m_pTarget) m_pTarget->SetLoader(this);
}

}  // namespace Corvane
