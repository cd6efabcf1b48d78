// A path laid through a level: world points read from a path file beside the
// scene ("scenes/<scene>/<name>.path", then "<scene>/<name>.path") or from
// the "Curve" element of the scene's user XML, with their length and a smooth
// curve through them whose parameter is the fraction of the length. Roads
// are map paths.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "engine/resources/Entity.h"
#include "engine/resources/PathCurve.h"

class MapPath : public Corvane::Entity {
  CV_CLASS(MapPath, Corvane::Entity)
  CV_TYPE_NAME("MapPath")
  CV_MASTER(MapPath)

 public:
  const char* GetClassName() const override { return "MapPath"; }
  void RegisterProperties(const char* typeName) override;
  void PostLoad() override;
  void ReadUserXML(Corvane::ITiXMLElement* element) override;
  // A path's points are never written back into the scene.
  void WriteUserXML(Corvane::ITiXMLElement* element) override {}
  void onAddToScene() override;

  // t is the fraction of the length: (0, 0, 0) without points, the point of a
  // one-point path, else the curve's point.
  Corvane::Vector3 GetPoint(float t) const;
  // The curve's direction at t, not normalised; (0, 0, 0) without points.
  Corvane::Vector3 GetTangent(float t) const;
  // Keys at each point's share of the length, Bezier segments, tangents.
  void BuildCurve();

  // The points of a "Curve" text: "n,(x, y, z),(x, y, z)..."; the leading
  // number plays no part. A triple that does not read is skipped (logged);
  // false, nothing out, when the text is empty or has no comma.
  static bool ParseCurveText(const std::string& text, std::vector<Corvane::Vector3>* points);
  // A scene or object name that can be part of a file name: no "..", "/",
  // "\\" or ":".
  static bool IsSafeFileNamePart(const std::string& name);

  void SetPoints(const std::vector<Corvane::Vector3>& points);
  const std::vector<Corvane::Vector3>& GetPoints() const { return m_aPoints; }
  const Corvane::PathCurve& GetCurve() const { return m_Curve; }
  float GetLength() const { return m_fLength; }
  bool GetEdit() const { return m_bEdit; }
  void SetEdit(bool edit) { m_bEdit = edit; }

 protected:
  std::vector<Corvane::Vector3> m_aPoints;
  Corvane::PathCurve m_Curve;
  float m_fLength = 0.0f;
  bool m_bEdit = false;
};
