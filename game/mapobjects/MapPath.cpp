/*
 * Holds a path as world points, with a length and a curve derived from them. Points come from the
 * Curve element through ReadUserXML, from SetPoints, or from a .path file that PostLoad looks for
 * and that replaces them when it parses. Whoever changes m_aPoints must measure and build the
 * curve again, as GetPoint and GetTangent read the curve.
 */
#include "game/mapobjects/MapPath.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "engine/foundation/Log.h"
#include "engine/foundation/XML.h"
#include "engine/resources/Path.h"
#include "engine/resources/Scene.h"
#include "engine/resources/SceneManager.h"

using namespace Corvane;

void MapPath::RegisterProperties(const char* typeName) {
  Entity::RegisterProperties(typeName);
  RegisterProperty(typeName, PropertyInfo(PT_BOOL, "Edit", CV_OFFSET(m_bEdit), 1));
  m_bEdit = false;
}

// Rejects names that could lead out of the folder PostLoad builds: "river_01" passes, "../river"
// and "a:b" do not. An empty name passes, so PostLoad tests for that itself.
bool MapPath::IsSafeFileNamePart(const std::string& name) {
  return name.find("..") == std::string::npos && name.find_first_of("/\\:") == std::string::npos;
}

void MapPath::PostLoad() {
  if (m_aPoints.empty()) m_aPoints.push_back(Vector3());
  SceneManager* scenes = SceneManager::Get();
  Scene* scene = scenes ? scenes->GetCurrentScene() : nullptr;
  std::string sceneName = scene ? scene->GetSceneName() : std::string();
  // Scene "harbour.scene" with path "river" gives "scenes/harbour/river.path", then
  // "harbour/river.path".
  const size_t cut = sceneName.find(".scene");
  if (cut != std::string::npos) sceneName.resize(cut);
  const std::string name = m_Name.c_str();
  if (!IsSafeFileNamePart(sceneName) || !IsSafeFileNamePart(name)) {
    CV_LOG(LOG_ERROR, "MapPath::PostLoad->ERROR: %s", "The path file of \"%s\" in \"%s\" is not a data name; not read",
           name.c_str(), sceneName.c_str());
  } else if (!sceneName.empty() && !name.empty()) {
    for (const std::string& file : {"scenes/" + sceneName + "/" + name + ".path", sceneName + "/" + name + ".path"}) {
      std::string data;
      if (!Path::ReadDataFile(file, data)) continue;
      // The first file that opens is the path's, read or not.
      std::vector<Vector3> read;
      // Swapped in on success alone, so a file that does not parse leaves the earlier points in
      // place.
      if (Path::ParseFile(data, file.c_str(), read)) m_aPoints.swap(read);
      break;
    }
  }
  Path::MeasurePoints(m_aPoints, &m_fLength, nullptr);
  BuildCurve();
}

// Whatever stands before the first comma is skipped. In "2,(1,2,3),(4,5,6)" reading starts at 2,
// finds ')' at 8 and the comma at 9, and goes on at 10. True means that a comma was found, even if
// no point could be read.
bool MapPath::ParseCurveText(const std::string& text, std::vector<Vector3>* points) {
  if (points) points->clear();
  if (text.empty()) return false;
  const size_t comma = text.find(',');
  if (comma == std::string::npos) return false;
  size_t at = comma + 1;
  while (at < text.size()) {
    float x = 0, y = 0, z = 0;
    char close = 0;
    // The format accepts "nan" and "inf" as numbers, hence the finite checks; the closing bracket
    // must follow the third number.
    if (std::sscanf(text.c_str() + at, " (%g ,%g ,%g %c", &x, &y, &z, &close) == 4 && close == ')' &&
        std::isfinite(x) && std::isfinite(y) && std::isfinite(z)) {
      if (points) points->push_back(Vector3(x, y, z));
    } else {
      CV_LOG(LOG_WARNING, "MapPath::ParseCurveText->WARNING: %s", "A point of a Curve text does not read; skipped");
    }
    // Looking for ')' first steps over the commas inside the point; this also moves past a point
    // that did not read.
    const size_t paren = text.find(')', at);
    if (paren == std::string::npos) break;
    const size_t next = text.find(',', paren);
    if (next == std::string::npos || next + 1 >= text.size()) break;
    at = next + 1;
  }
  return true;
}

void MapPath::ReadUserXML(ITiXMLElement* element) {
  // Cleared before the element is looked up, so without a readable Curve the path is left without
  // points until PostLoad puts in a default one.
  m_aPoints.clear();
  ITiXMLElement* curve = element ? element->FirstChildElement("Curve") : nullptr;
  if (!curve) return;
  std::vector<Vector3> points;
  if (!ParseCurveText(curve->GetAttributeString("Data", ""), &points)) return;
  SetPoints(points);
}

void MapPath::SetPoints(const std::vector<Vector3>& points) {
  m_aPoints = points;
  Path::MeasurePoints(m_aPoints, &m_fLength, nullptr);
  BuildCurve();
}

void MapPath::BuildCurve() { Path::BuildCurve(m_aPoints, m_Curve, nullptr); }

void MapPath::onAddToScene() {
  Entity::onAddToScene();
  // The points are world points: the scene's transform for the path plays no part.
  SetPos(Vector3(0.0f, 0.0f, 0.0f));
  SetRot(Quaternion(0.0f, 0.0f, 0.0f, 1.0f));
  SetScale(Vector3(1.0f, 1.0f, 1.0f));
}

Vector3 MapPath::GetPoint(float t) const {
  if (m_aPoints.empty()) return Vector3();
  // A single point is the answer for any t, without asking the curve.
  if (m_aPoints.size() == 1) return m_aPoints.front();
  Vector3 point = m_aPoints.front();
  m_Curve.GetPoint(t, point);
  return point;
}

Vector3 MapPath::GetTangent(float t) const {
  if (m_aPoints.empty()) return Vector3();
  Vector3 tangent;
  m_Curve.GetTangent(t, tangent);
  return tangent;
}
