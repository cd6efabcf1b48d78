// Paths: named curves through the points of a small binary file
// "resources/paths/<name>.path", read from the disk under the data root
// (never from an archive). Little-endian: u32 version (1), i32 point count,
// then count x (x, y, z) floats. Other code asks a path for the point at a
// parameter between 0 and 1.
#pragma once
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/foundation/Math.h"
#include "engine/foundation/String.h"
#include "engine/resources/PathCurve.h"
#include "engine/resources/Resource.h"
#include "engine/resources/ResourceInstance.h"
#include "engine/resources/ResourceManager.h"

namespace Corvane {

class Path : public Resource {
  CV_CLASS(Path, Resource)
  CV_TYPE_NAME("Path")
  CV_MASTER(Path)

 public:
  static constexpr uint32_t FILE_VERSION = 1;
  static constexpr size_t HEADER_SIZE = 8;
  static constexpr size_t POINT_SIZE = 12;

  const char* GetClassName() const override { return "Path"; }
  void RegisterProperties(const char* typeName) override;
  // Reads the file of the path's name and rebuilds the curve.
  void PostLoad() override;
  void Init() override;
  // Nothing: a path is never unloaded for being idle.
  void Update() override {}
  const char* GetInstanceTypeName() const override { return "PathInstance"; }

  // The points of a path file's content. False, with the reason logged, when
  // the content is shorter than its header, its count does not match its
  // size, or its length or key times are not finite; a file of another
  // version gives false without a message.
  static bool ParseFile(const std::string& data, const char* fileName, std::vector<Vector3>& points);
  // The total length and each point's key time (the length along the points
  // up to it over the total); false when any of them is not finite.
  static bool MeasurePoints(const std::vector<Vector3>& points, float* totalLength, std::vector<float>* keyTimes);
  // The content of the disk file of a data name (made canonical first: no
  // way out of the data root), never from an archive; false when the name is
  // refused or the file cannot be read.
  static bool ReadDataFile(const std::string& name, std::string& out);
  // A Bezier curve through the points, each key at its share of the length
  // (see MeasurePoints); the length into totalLength when given.
  static void BuildCurve(const std::vector<Vector3>& points, PathCurve& curve, float* totalLength);
  // The content of a path file (header and points).
  static std::string MakeFile(const std::vector<Vector3>& points);

  // Origin without points, the one point with one, else the curve's point at t.
  Vector3 GetPointAt(float t) const;
  // Replaces the points and rebuilds the length and the curve.
  void SetPoints(const std::vector<Vector3>& points);

  const std::vector<Vector3>& GetPoints() const { return m_aPoints; }
  const PathCurve& GetCurve() const { return m_Curve; }
  float GetTotalLength() const { return m_fTotalLength; }
  int32_t GetNumPoints() const { return m_iNumPoints; }
  bool GetEdit() const { return m_bEdit; }
  const String& GetPathEntity() const { return m_PathEntity; }

  // Setters of "NumPoints" and "Edit": the values come from the file.
  void SetNumPointsCB(const Variant* value, uint32_t element) {}
  void SetEditCB(const Variant* value, uint32_t element) {}
  Variant* GetPointAtFN(Variant* result, uint32_t argc, Variant* argv);

 private:
  void Rebuild();

  std::vector<Vector3> m_aPoints{Vector3()};
  // The file the points were last read from (a list entry is post-loaded twice).
  std::string m_sReadFile;
  PathCurve m_Curve;
  float m_fTotalLength = 0.0f;
  int32_t m_iNumPoints = 1;
  bool m_bEdit = false;
  String m_PathEntity{"PathEntity"};
};

class PathInstance : public ResourceInstance {
  CV_CLASS(PathInstance, ResourceInstance)
  CV_TYPE_NAME("PathInstance")
  CV_MASTER(PathInstance)

 public:
  const char* GetClassName() const override { return "PathInstance"; }
};

class PathManager : public ResourceManager {
  CV_CLASS(PathManager, ResourceManager)
  CV_TYPE_NAME("PathManager")
  CV_SINGLETON()

 public:
  PathManager();
  ~PathManager() override;

  // The process-wide path manager (set by the constructor), or null.
  static PathManager* Get();

  const char* GetClassName() const override { return "PathManagerBase"; }
  void onCreate() override;
  const char* GetListName() const override { return "Path"; }
  bool HasResourceList() const override { return true; }

 private:
};

}  // namespace Corvane
