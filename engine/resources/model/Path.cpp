/*
 * Loads a path, a row of points, from a small binary data file and turns it into a curve that
 * gives a position for a time from 0 to about 1. PostLoad forms the file name from the resource's
 * name, ReadDataFile fetches the bytes, ParseFile checks them, and SetPoints stores the points and
 * rebuilds the curve. MeasurePoints serves both the check and the curve, so a file that passes has
 * finite key times. GetPointAt reads the finished curve, and MakeFile writes points back in the
 * format ParseFile reads.
 */
#include "engine/resources/Path.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "engine/foundation/Log.h"
#include "engine/foundation/Registration.h"
#include "engine/foundation/ServiceSlot.h"
#include "engine/foundation/Variant.h"
#include "engine/resources/filesystem/DataPath.h"
#include "engine/resources/filesystem/FileSystem.h"

namespace Corvane {

namespace {

// Little-endian fields, whatever the host.
uint32_t ReadU32(const unsigned char* p) {
  // Each byte is widened before its shift, because as a plain int a top byte of 0x80 or more
  // shifted by 24 would run into the sign bit. The bytes 2C 01 00 00 give 0x2C + (1 << 8) = 300.
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

float ReadF32(const unsigned char* p) {
  const uint32_t bits = ReadU32(p);
  float value;
  // The bits are copied, since reading an integer through a float pointer breaks the aliasing
  // rules.
  std::memcpy(&value, &bits, sizeof(value));
  return value;
}

void WriteU32(std::string& out, uint32_t value) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
}

// The whole content of a disk file; false when it cannot be opened or read.
bool ReadDiskFile(const std::string& path, std::string& out) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (!file) return false;
  out.clear();
  char buffer[4096];
  size_t got;
  while ((got = std::fread(buffer, 1, sizeof(buffer), file)) > 0) out.append(buffer, got);
  // fread gives 0 both at the end of the file and on an error, so ferror has to tell them apart,
  // and before the file is closed. After an error, out still holds the part that was read.
  const bool ok = std::ferror(file) == 0;
  std::fclose(file);
  return ok;
}

}  // namespace

// ---------------------------------------------------------------- Path

void Path::RegisterProperties(const char* typeName) {
  Resource::RegisterProperties(typeName);
  RegisterProperty(typeName,
                   PropertyInfo(PT_INT, "NumPoints", CV_OFFSET(m_iNumPoints), 1, MakeSetter(&Path::SetNumPointsCB)));
  RegisterProperty(typeName, PropertyInfo(PT_BOOL, "Edit", CV_OFFSET(m_bEdit), 1, MakeSetter(&Path::SetEditCB)));
  RegisterProperty(typeName, PropertyInfo(PT_STRING, "PathEntity", CV_OFFSET(m_PathEntity), 1));
  RegisterFunction(typeName, FunctionInfo("(FLOAT)", "GetPointAt", "VECTOR3", 1, MakeHandler(&Path::GetPointAtFN)));
}

void Path::Init() {
  m_bEdit = false;
  Resource::Init();
}

bool Path::ParseFile(const std::string& data, const char* fileName, std::vector<Vector3>& points) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(data.data());
  if (data.size() < 4) {
    CV_LOG(LOG_ERROR, "Corvane::Path::ParseFile(67)->ERROR: %s", "Path file too short: %s (%u bytes)",
           PrintableName(fileName).c_str(), static_cast<uint32_t>(data.size()));
    return false;
  }
  // The version is checked before the header length, so a short file of another version is
  // reported by its version.
  if (ReadU32(bytes) != FILE_VERSION) {
    CV_LOG(LOG_ERROR, "Corvane::Path::ParseFile(73)->ERROR: %s", "Path file %s has version %u, not %u",
           PrintableName(fileName).c_str(), ReadU32(bytes), static_cast<uint32_t>(FILE_VERSION));
    return false;
  }
  if (data.size() < HEADER_SIZE) {
    CV_LOG(LOG_ERROR, "Corvane::Path::ParseFile(73)->ERROR: %s", "Path file too short: %s (%u bytes)",
           PrintableName(fileName).c_str(), static_cast<uint32_t>(data.size()));
    return false;
  }
  const int32_t count = static_cast<int32_t>(ReadU32(bytes + 4));
  // Worked out in 64 bits so that a huge count cannot wrap round to a size that happens to match.
  // A negative count is taken as 0 here only to keep the product sane; the next test refuses it.
  const uint64_t expected = HEADER_SIZE + static_cast<uint64_t>(count < 0 ? 0 : count) * POINT_SIZE;
  if (count < 0 || expected != data.size()) {
    CV_LOG(LOG_ERROR, "Corvane::Path::ParseFile(80)->ERROR: %s",
           "Path file %s declares %d points, which does not match its size of %llu bytes",
           PrintableName(fileName).c_str(), count, static_cast<unsigned long long>(data.size()));
    return false;
  }
  // Allocated only after the count has matched the real size, so a false count cannot ask for more
  // memory than the file justifies.
  std::vector<Vector3> read(static_cast<size_t>(count));
  for (int32_t i = 0; i < count; ++i) {
    const unsigned char* p = bytes + HEADER_SIZE + static_cast<size_t>(i) * POINT_SIZE;
    read[i] = Vector3(ReadF32(p), ReadF32(p + 4), ReadF32(p + 8));
  }
  // Huge or broken coordinates would give an endless length and key times
  // that are not numbers, which no point search can use.
  if (!MeasurePoints(read, nullptr, nullptr)) {
    CV_LOG(LOG_ERROR, "Corvane::Path::ParseFile(92)->ERROR: %s",
           "Path file %s has a length or key times that are not finite", PrintableName(fileName).c_str());
    return false;
  }
  // The caller's vector changes only here, once every check has passed; a refused file leaves it
  // as it was.
  points.swap(read);
  return true;
}

// Adds up the straight distances between neighbours, then gives each point its share of the total
// as a key time. Points at x = 0, 3 and 4 have a total of 4 and times of 0, about 0.75 and about
// 1. Either output may be null; the result is false when the total or a time is not finite.
bool Path::MeasurePoints(const std::vector<Vector3>& points, float* totalLength, std::vector<float>* keyTimes) {
  float total = 0.0f;
  for (size_t i = 1; i < points.size(); ++i) total += Vector3Length(points[i] - points[i - 1]);
  if (totalLength) *totalLength = total;
  if (keyTimes) keyTimes->clear();
  bool finite = std::isfinite(total);
  float along = 0.0f;
  for (size_t i = 0; i < points.size(); ++i) {
    if (i > 0) along += Vector3Length(points[i] - points[i - 1]);
    // The small addend keeps the division defined when the total is 0, as with a single point or
    // points that coincide: their times are then 0, not NaN.
    const float time = along / (total + 0.00001f);
    finite = finite && std::isfinite(time);
    if (keyTimes) keyTimes->push_back(time);
  }
  return finite;
}

bool Path::ReadDataFile(const std::string& name, std::string& out) {
  std::string canonical;
  if (!CanonicalDataName(name, canonical)) return false;
  FileSystem* fs = FileSystem::Get();
  // The root and the canonical name are joined with no separator added here. Without a file system
  // the name is taken relative to the working directory.
  return ReadDiskFile((fs ? fs->GetRoot() : std::string()) + canonical, out);
}

// The version and the count come first, then three floats a point, all low byte first: three
// points take 4 + 4 + 3 * 12 = 44 bytes. ParseFile accepts no byte more or less than the count
// calls for.
std::string Path::MakeFile(const std::vector<Vector3>& points) {
  std::string out;
  out.reserve(HEADER_SIZE + points.size() * POINT_SIZE);
  WriteU32(out, FILE_VERSION);
  WriteU32(out, static_cast<uint32_t>(points.size()));
  for (const Vector3& p : points) {
    for (float f : {p.x, p.y, p.z}) {
      uint32_t bits;
      std::memcpy(&bits, &f, sizeof(bits));
      WriteU32(out, bits);
    }
  }
  return out;
}

void Path::PostLoad() {
  // A single point at the origin is the fallback: a refused, absent or broken file still leaves a
  // path that GetPointAt can answer.
  std::vector<Vector3> points{Vector3()};
  // The name comes from data: it must stay a name inside the data root.
  const std::string fileName = std::string("resources/paths/") + m_Name.c_str() + ".path";
  // Made by the list, then given its properties: one read, and one report, per name.
  if (fileName == m_sReadFile) return;
  // Remembered before the read, so a name that fails is not read or reported again on the next
  // call.
  m_sReadFile = fileName;
  std::string data;
  std::vector<Vector3> read;
  std::string canonical;
  // A refused name is reported where it is refused.
  if (CanonicalDataName(fileName, canonical)) {
    if (!ReadDataFile(fileName, data))
      CV_LOG(LOG_ERROR, "Corvane::Path::PostLoad(147)->ERROR: %s", "Path file not found: %s",
             PrintableName(fileName).c_str());
    else if (ParseFile(data, fileName.c_str(), read))
      points.swap(read);
  }
  SetPoints(points);
}

void Path::SetPoints(const std::vector<Vector3>& points) {
  m_aPoints = points;
  m_iNumPoints = static_cast<int32_t>(m_aPoints.size());
  // The curve and the total length are derived from the points, so a change to m_aPoints needs a
  // rebuild before the next GetPointAt.
  Rebuild();
}

void Path::Rebuild() { BuildCurve(m_aPoints, m_Curve, &m_fTotalLength); }

void Path::BuildCurve(const std::vector<Vector3>& points, PathCurve& curve, float* totalLength) {
  std::vector<float> times;
  MeasurePoints(points, totalLength, &times);
  curve.Clear();
  // Set after Clear, which puts the default type back to linear.
  curve.SetDefaultKeyType(PathCurve::KEY_CUBIC);
  std::vector<PathCurveKey>& keys = curve.Keys();
  keys.reserve(points.size());
  for (size_t i = 0; i < points.size(); ++i) {
    PathCurveKey key;
    key.fTime = times[i];
    key.vPoint = points[i];
    key.iType = PathCurve::KEY_CUBIC;
    keys.push_back(key);
  }
  curve.MarkChanged();
  // Must come after the last key is added, since each tangent depends on the neighbouring points.
  curve.ComputeTangents();
}

Vector3 Path::GetPointAt(float t) const {
  if (m_iNumPoints <= 0 || m_aPoints.empty()) return Vector3();
  if (m_iNumPoints == 1) return m_aPoints.front();
  // Starts as the first point, because GetPoint leaves its output untouched when the curve has no
  // keys.
  Vector3 point = m_aPoints.front();
  m_Curve.GetPoint(t, point);
  return point;
}

Variant* Path::GetPointAtFN(Variant* result, uint32_t argc, Variant* argv) {
  if (argc == 0) {
    *result = Variant(0.0f);
    return result;
  }
  *result = Variant(GetPointAt(argv[0].ToFloat()));
  return result;
}

// ---------------------------------------------------------------- PathManager

PathManager::PathManager() { ServiceSlot<PathManager>::Set(this); }

PathManager::~PathManager() {
  ServiceSlot<PathManager>::Clear(this);
}

PathManager* PathManager::Get() { return ServiceSlot<PathManager>::Get(); }

void PathManager::onCreate() {
  // Both classes are registered because a master makes its instances by looking up their type name
  // among the registered plugins.
  RegisterPlugin<Path>(this);
  RegisterPlugin<PathInstance>(this);
}

}  // namespace Corvane
