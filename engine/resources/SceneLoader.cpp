/*
 * Reads a scene file into the target scene and then hands the loader back, even when no document
 * opened or the request was cancelled.
 */
#include "engine/resources/SceneLoader.h"

#include "engine/foundation/XML.h"
#include "engine/resources/Scene.h"

namespace Corvane {

SceneLoader::SceneLoader(Scene* target, const char* name) : m_sFileName(name ? name : ""), m_pTarget(target) {}

SceneLoader::~SceneLoader() = default;

bool SceneLoader::onLoad() {
  IXML* xml = IXML::Get();
  const std::string path = "scenes/" + m_sFileName;
  ITiXMLDoc* doc = (xml && m_pTarget) ? xml->OpenDocument(path.c_str()) : nullptr;
  if (doc) {
    m_pTarget->ReadDocument(doc, true, &m_bCancelled);
    xml->CloseDocument(doc);
  }
  ILoadable::onLoad();
  HandBack();
  return true;
}

void SceneLoader::CancelLoadRequest() {
  // Stored before HandBack, so a scene given the loader here already reads WasCancelled as true.
  m_bCancelled.store(true);
  ILoadable::CancelLoadRequest();
  HandBack();
}

void SceneLoader::HandBack() {
  // Both onLoad and CancelLoadRequest end here; the atomic exchange lets only the first caller
  // reach SetLoader.
  if (m_bHandedBack.exchange(true)) return;
  if (m_pTarget) m_pTarget->SetLoader(this);
}

}  // namespace Corvane
