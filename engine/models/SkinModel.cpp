/*
 * Holds the settings and animation callbacks of skinned models and loads each LOD through Cal3D.
 * onLoad runs LoadLodFile per LOD; ParseModelFile follows the description line by line and fills a
 * core model, while meshes wait in a pending list until the skeleton is known. LoadLodFile then
 * scales the core model, builds the hardware model from it and derives the vertex and index
 * buffers plus the CPU copies. The getters reach all this through GetLod, which gives null for a
 * LOD that is absent. m_ModelLock is held exclusively while Cal3D models are built, walked or
 * deleted.
 */
#include "engine/models/SkinModel.h"

#include <cal3d/coreanimation.h>
#include <cal3d/corebone.h>
#include <cal3d/corekeyframe.h>
#include <cal3d/coremesh.h>
#include <cal3d/coremodel.h>
#include <cal3d/coreskeleton.h>
#include <cal3d/coresubmesh.h>
#include <cal3d/coretrack.h>
#include <cal3d/hardwaremodel.h>
#include <cal3d/loader.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <list>
#include <mutex>
#include <sstream>

#include "engine/foundation/Application.h"
#include "engine/foundation/FileAccess.h"
#include "engine/foundation/Log.h"
#include "engine/foundation/Math.h"
#include "engine/foundation/Reflection.h"
#include "engine/foundation/Variant.h"
#include "engine/models/SkinCalCheck.h"
#include "engine/models/SkinDescription.h"
#include "engine/render/RenderBuffer.h"
#include "engine/render/Renderer.h"
#include "engine/resources/filesystem/DataPath.h"

namespace Corvane {

// ---------------------------------------------------------------------------
// SkinModel

SkinModel::~SkinModel() { ClearCallbacks(); }

// The file names go through setters because a changed name has to reload the model; all four live
// in m_aFiles, with the LOD as index.
void SkinModel::RegisterProperties(const char* typeName) {
  EntityResource::RegisterProperties(typeName);
  RegisterProperty(typeName, PropertyInfo::Group("Model data"));
  RegisterProperty(typeName, PropertyInfo(PT_STRING, "File", CV_OFFSET(m_aFiles[0]), 1,
                                          MakeSetter(&SkinModel::SetFileCB)));
  RegisterProperty(typeName, PropertyInfo(PT_OBJECT, "Material", CV_OFFSET(m_pMaterial), 1,
                                          MakeSetter(&SkinModel::SetMaterialCB)));
  RegisterProperty(typeName, PropertyInfo(PT_INT, "InitialAnimation", CV_OFFSET(m_iInitialAnimation), 1));
  RegisterProperty(typeName, PropertyInfo::Group("LODS"));
  RegisterProperty(typeName, PropertyInfo(PT_STRING, "Lod1File", CV_OFFSET(m_aFiles[1]), 1,
                                          MakeSetter(&SkinModel::SetLod1FileCB)));
  RegisterProperty(typeName, PropertyInfo(PT_STRING, "Lod2File", CV_OFFSET(m_aFiles[2]), 1,
                                          MakeSetter(&SkinModel::SetLod2FileCB)));
  RegisterProperty(typeName, PropertyInfo(PT_STRING, "Lod3File", CV_OFFSET(m_aFiles[3]), 1,
                                          MakeSetter(&SkinModel::SetLod3FileCB)));
  RegisterProperty(typeName, PropertyInfo::Group("Render"));
  RegisterProperty(typeName, PropertyInfo(PT_INT, "LightMask", CV_OFFSET(m_iLightMask), 1));
  RegisterProperty(typeName, PropertyInfo(PT_INT, "RenderMask", CV_OFFSET(m_iRenderMask), 1));
}

void SkinModel::StoreFile(int32_t lod, const char* file) {
  if (lod >= 0 && lod < LOD_COUNT) m_aFiles[lod] = file ? file : "";
}
void SkinModel::SetFile(int32_t lod, const char* file) {
  // Checked here as well as in StoreFile, so that a bad LOD does not cause a reload.
  if (lod < 0 || lod >= LOD_COUNT) return;
  StoreFile(lod, file);
  Reload();
}
void SkinModel::SetFileCB(const Variant* value, uint32_t) { SetFile(0, value ? value->ToString().c_str() : ""); }
void SkinModel::SetLod1FileCB(const Variant* value, uint32_t) { SetFile(1, value ? value->ToString().c_str() : ""); }
void SkinModel::SetLod2FileCB(const Variant* value, uint32_t) { SetFile(2, value ? value->ToString().c_str() : ""); }
void SkinModel::SetLod3FileCB(const Variant* value, uint32_t) { SetFile(3, value ? value->ToString().c_str() : ""); }
void SkinModel::SetMaterialCB(const Variant* value, uint32_t) {
  SetInstanceProperty("Material", &m_pMaterial, 0, value);
}

void SkinModel::AddAnimationCallback(int32_t id, uint32_t kind, float time, const char* text, int32_t lod) {
  // The table grows as LoadAnimation adds animations, so a callback can only be attached to an
  // animation that is already loaded.
  if (lod < 0 || lod >= LOD_COUNT || id < 0 || static_cast<size_t>(id) >= m_aCallbacks[lod].size()) return;
  m_aCallbacks[lod][id].push_back({text ? text : "", kind, time});
}

const SkinModel::CallbackList* SkinModel::GetCallbacks(int32_t lod, int32_t id) const {
  if (lod < 0 || lod >= LOD_COUNT || id < 0 || static_cast<size_t>(id) >= m_aCallbacks[lod].size()) return nullptr;
  return &m_aCallbacks[lod][id];
}

void SkinModel::ClearCallbacks() {
  // Drops the per-animation lists themselves, not just their contents, so GetCallbacks returns
  // null for every id until animations are loaded again.
  for (std::vector<CallbackList>& lists : m_aCallbacks) lists.clear();
}

void SkinModel::onUnload() {
  ClearCallbacks();
  SetIdleTime(0.0f);
  EntityResource::onUnload();
}

// ---------------------------------------------------------------------------
// SkinModelCal

namespace {
constexpr const char* kLoadSite = "Corvane::SkinModelCal::LoadLodFile->ERROR: %s";

// The keyframe translation (1e10, 1e10, 1e10) stands for the model's own
// bone. The loader turns root keyframes about x, which moves the marker's
// components and signs, so each is compared by its size.
bool IsKeepBoneMarker(const CalVector& t) {
  // Floats near 1e10 lie 1024 apart and the turn about x rounds, so an exact comparison could miss
  // the marker. With this tolerance (1e10, -1e10, 1e10) matches, while an ordinary translation is
  // far too small to.
  constexpr float kMarker = 1e10f, kTolerance = 1e7f;
  return std::fabs(std::fabs(t.x) - kMarker) < kTolerance && std::fabs(std::fabs(t.y) - kMarker) < kTolerance &&
         std::fabs(std::fabs(t.z) - kMarker) < kTolerance;
}

// Moves the keyframes of an animation made on another skeleton by the
// difference of the two skeletons' bones, so the model keeps its bone lengths.
void RetargetAnimation(CalCoreAnimation* animation, CalCoreSkeleton* model, CalCoreSkeleton* source) {
  // Bones are paired by index, not by name, so both skeletons must number their bones alike. A
  // track whose index is missing from either one is left as it was made.
  std::vector<CalCoreBone*>& modelBones = model->getVectorCoreBone();
  std::vector<CalCoreBone*>& sourceBones = source->getVectorCoreBone();
  for (CalCoreTrack* track : animation->getListCoreTrack()) {
    const int b = track->getCoreBoneId();
    if (b < 0 || static_cast<size_t>(b) >= modelBones.size() || static_cast<size_t>(b) >= sourceBones.size())
      continue;
    const CalVector own = modelBones[b]->getTranslation();
    // The offset is own minus source. If the model's bone sits at x = 5 and the source's at x = 4,
    // a key at x = 4.5 becomes 5.5: the movement of 0.5 is kept and the bone length is the
    // model's.
    CalVector offset = own;
    offset -= sourceBones[b]->getTranslation();
    for (int k = 0; k < track->getCoreKeyframeCount(); ++k) {
      CalCoreKeyframe* key = track->getCoreKeyframe(k);
      CalVector t = key->getTranslation();
      if (IsKeepBoneMarker(t)) {
        // A marker takes the model's bone as it is; adding the offset would leave a value near
        // 1e10.
        t = own;
      } else {
        t += offset;
      }
      key->setTranslation(t);
    }
  }
}
}  // namespace

// The list is emptied after the deletes, so it holds no dangling pointers and a second call on the
// same animation does nothing.
void FreeCalTracks(CalCoreAnimation* animation) {
  if (!animation) return;
  std::list<CalCoreTrack*>& tracks = animation->getListCoreTrack();
  for (CalCoreTrack* track : tracks) {
    track->destroy();
    delete track;
  }
  tracks.clear();
}

SkinModelCal::~SkinModelCal() {
  for (int32_t n = 0; n < LOD_COUNT; ++n) DiscardLod(n);
}

bool SkinModelCal::ReadDataFile(const std::string& name, std::string& out) {
  out.clear();
  std::string canonical;
  // From here on the canonical name is used, so the file opened is the one that passed the check.
  if (!CanonicalDataName(name, canonical)) return false;
  IFileAccess* files = GetFileAccess();
  if (!files || !files->ReadWholeFile(canonical.c_str(), out)) return false;
  return !out.empty();
}

// The getters below turn a null from here into their own empty answer: 0, -1, an empty string or a
// null pointer. The loading steps index m_aLods directly, since they work on LODs that are not
// complete yet.
const SkinModelCal::LodData* SkinModelCal::GetLod(int32_t lod) const {
  if (lod < 0 || lod >= LOD_COUNT || !IsLoaded() || !m_aLods[lod].CoreModel) return nullptr;
  return &m_aLods[lod];
}

// Returns a LOD to its empty state. Each pointer is nulled after its release, so calling this on
// an empty or half-built LOD is fine, and LoadLodFile relies on that for its failure paths.
void SkinModelCal::DiscardLod(int32_t n) {
  LodData& lod = m_aLods[n];
  if (lod.VertexBuffer) lod.VertexBuffer->Delete();
  if (lod.IndexBuffer) lod.IndexBuffer->Delete();
  lod.VertexBuffer = lod.IndexBuffer = nullptr;
  lod.HardwareMeshes.clear();
  lod.Positions.clear();
  lod.Indices.clear();
  lod.SoftwareDrawable = true;
  // Takes m_ModelLock itself, and std::shared_mutex is not recursive: a caller that holds the lock
  // must release it first.
  std::unique_lock<std::shared_mutex> lock(m_ModelLock);
  lod.AnimationSkeleton = nullptr;
  // The hardware model was built on the core model, so it goes first. The tracks must be freed
  // while the core model can still list its animations.
  delete lod.HardwareModel;
  if (lod.CoreModel)
    for (int id = 0; id < lod.CoreModel->getCoreAnimationCount(); ++id)
      FreeCalTracks(lod.CoreModel->getCoreAnimation(id));
  delete lod.CoreModel;
  lod.HardwareModel = nullptr;
  lod.CoreModel = nullptr;
}

// Every way out of onLoad ends here, so a model that has no usable file still counts as loaded and
// simply answers as empty.
bool SkinModelCal::CompleteLoad() {
  SetIdleTime(0.0f);
  return SkinModel::onLoad();
}

bool SkinModelCal::onLoad() {
  Application* app = Application::Get();
  if (app && app->IsLowMemoryProfile()) return CompleteLoad();
  // Reset once per load, not per LOD: a description without a scale line uses the last scale read,
  // so LOD 1 can inherit the value of LOD 0.
  m_fScale = 1.0f;
  if (m_aFiles[0].IsEmpty()) return CompleteLoad();
  {
    // Cal3D keeps its loading mode and its last error in globals: loading
    // threads read its files one at a time.
    static std::mutex s_CalLoad;
    std::lock_guard<std::mutex> calLoad(s_CalLoad);
    CalLoader::setLoadingMode(LOADER_ROTATE_X_AXIS);
    // Without LOD 0 (its files said why) the model is loaded and empty.
    if (!LoadLodFile(m_aFiles[0].c_str(), 0)) return CompleteLoad();
    // The result is not needed: a LOD that fails is left empty and logged, and the others still
    // load.
    for (int32_t n = 1; n < LOD_COUNT; ++n)
      if (!m_aFiles[n].IsEmpty()) LoadLodFile(m_aFiles[n].c_str(), n);
  }
  // LOD 0 has a core model here, because its failure returned above.
  const int32_t count0 = m_aLods[0].CoreModel->getCoreAnimationCount();
  for (int32_t n = 1; n < LOD_COUNT; ++n) {
    CalCoreModel* core = m_aLods[n].CoreModel;
    // Equal counts keep an animation id that is in range for LOD 0 in range for the other LODs.
    // With 40 animations in LOD 0 and 38 in LOD 2, LOD 2 is dropped while LODs 1 and 3 stay.
    if (!core || core->getCoreAnimationCount() == count0) continue;
    CV_LOG(LOG_ERROR, "Corvane::SkinModelCal::onLoad(1218)->ERROR: %s", "Different animation count Lod0 = %i <-> Lod%i = %i",
           count0, n, core->getCoreAnimationCount());
    DiscardLod(n);
    m_aCallbacks[n].clear();
  }
  return CompleteLoad();
}

void SkinModelCal::onUnload() {
  for (int32_t n = 0; n < LOD_COUNT; ++n) DiscardLod(n);
  SkinModel::onUnload();
}

// Replaces whatever the LOD held. The order is fixed: parse, check the pending meshes against the
// skeleton, scale, build the hardware model, then copy out of its arrays. Every failure discards
// the LOD again, so none is left half built.
bool SkinModelCal::LoadLodFile(const char* path, int32_t n) {
  DiscardLod(n);
  m_aCallbacks[n].clear();
  LodData& lod = m_aLods[n];
  lod.CoreModel = new CalCoreModel(path);
  m_aPendingMeshes[n].clear();
  const bool read = ParseModelFile(path, n);
  std::vector<CalCoreMeshPtr> meshes;
  // Moves the meshes into a local list, so that m_aPendingMeshes holds no references after this
  // call, whichever way it returns.
  meshes.swap(m_aPendingMeshes[n]);
  CalCoreModel* core = lod.CoreModel;
  // An unreadable description was already logged by ParseModelFile, so only a missing skeleton is
  // reported here.
  if (read && !core->getCoreSkeleton())
    CV_LOG(LOG_ERROR, kLoadSite, "No skeleton in %s", PrintableName(path).c_str());
  if (!read || !core->getCoreSkeleton()) {
    DiscardLod(n);
    m_aCallbacks[n].clear();
    return false;
  }
  // Every influence must name a bone of the skeleton: a mesh read before the
  // skeleton is checked here, and one that does not fit is left out.
  const size_t bones = core->getCoreSkeleton()->getVectorCoreBone().size();
  for (const CalCoreMeshPtr& mesh : meshes) {
    bool fits = true;
    for (int s = 0; fits && s < mesh->getCoreSubmeshCount(); ++s)
      for (const CalCoreSubmesh::Vertex& vertex : mesh->getCoreSubmesh(s)->getVectorVertex())
        for (const CalCoreSubmesh::Influence& influence : vertex.vectorInfluence)
          if (influence.boneId < 0 || static_cast<size_t>(influence.boneId) >= bones) fits = false;
    if (fits)
      core->addCoreMesh(mesh.get());
    else
      CV_LOG(LOG_ERROR, kLoadSite, "The mesh %s names a bone the skeleton of %s lacks; skipped",
             PrintableName(mesh->getFilename()).c_str(), PrintableName(path).c_str());
  }
  // Scales only after the meshes have joined the core model and before any vertex is copied out; a
  // mesh added later would keep its unscaled size. Retargeting took place during parsing, so its
  // offsets are in unscaled units.
  core->scale(m_fScale);
  size_t vertexTotal = 0, indexTotal = 0;
  for (int m = 0; m < core->getCoreMeshCount(); ++m) {
    CalCoreMesh* mesh = core->getCoreMesh(m);
    for (int s = 0; s < mesh->getCoreSubmeshCount(); ++s) {
      vertexTotal += mesh->getCoreSubmesh(s)->getVertexCount();
      indexTotal += 3 * static_cast<size_t>(mesh->getCoreSubmesh(s)->getFaceCount());
    }
    // The index m counts from 0, so the ninth mesh is the first that does not fit, as is a mesh
    // with 17 submeshes. Eight meshes of 16 submeshes each still fit.
    if (m >= SOFTWARE_MESHES || mesh->getCoreSubmeshCount() > SOFTWARE_SUBMESHES) lod.SoftwareDrawable = false;
  }
  if (!lod.SoftwareDrawable)
    CV_LOG(LOG_ERROR, kLoadSite,
           "%s has more meshes than software skinning draws; hardware skinning only", PrintableName(path).c_str());

  lod.HardwareModel = new CalHardwareModel(core);
  std::vector<float> positions(vertexTotal * 3), weights(vertexTotal * 4), matrixIndices(vertexTotal * 4),
      normals(vertexTotal * 3), uvs(vertexTotal * 2), tangents(vertexTotal * 4);
  std::vector<CalIndex> indices(indexTotal);
  CalHardwareModel* hw = lod.HardwareModel;
  // The second argument is the stride in bytes: 12 for three floats, 16 for four, 8 for two. load
  // writes through these pointers, so they have to be set before it runs.
  hw->setVertexBuffer(reinterpret_cast<char*>(positions.data()), 12);
  hw->setWeightBuffer(reinterpret_cast<char*>(weights.data()), 16);
  hw->setMatrixIndexBuffer(reinterpret_cast<char*>(matrixIndices.data()), 16);
  hw->setNormalBuffer(reinterpret_cast<char*>(normals.data()), 12);
  hw->setTextureCoordNum(1);
  hw->setTextureCoordBuffer(0, reinterpret_cast<char*>(uvs.data()), 8);
  hw->setTangentSpaceBuffer(0, reinterpret_cast<char*>(tangents.data()), 16);
  hw->setIndexBuffer(indices.data());
  bool built;
  {
    std::unique_lock<std::shared_mutex> lock(m_ModelLock);
    // A model without vertices, such as a skeleton with animations only, is valid: load is not
    // called, and the LOD ends up with no hardware meshes and no render buffers.
    built = vertexTotal > 0 ? hw->load(0, 0, MAX_BONES_PER_MESH) : true;
  }
  if (!built) {
    CV_LOG(LOG_ERROR, kLoadSite, "Cannot build the hardware model of %s", PrintableName(path).c_str());
    DiscardLod(n);
    return false;
  }
  const uint32_t vertexCount = vertexTotal ? static_cast<uint32_t>(hw->getTotalVertexCount()) : 0;
  const uint32_t faceCount = vertexTotal ? static_cast<uint32_t>(hw->getTotalFaceCount()) : 0;

  // Counts and indices are 16-bit per hardware mesh: a larger one is refused
  // rather than drawn with wrapped indices.
  {
    std::unique_lock<std::shared_mutex> lock(m_ModelLock);
    for (int j = 0; vertexTotal && j < hw->getHardwareMeshCount(); ++j) {
      // The getters that follow answer for the mesh selected here. The selection is state inside
      // the hardware model, which is why even this reading loop holds the lock exclusively.
      hw->selectHardwareMesh(j);
      if (hw->getVertexCount() > 0xFFFF || hw->getFaceCount() > 0xFFFF) {
        // DiscardLod takes the same lock, so keeping it here would deadlock.
        lock.unlock();
        CV_LOG(LOG_ERROR, kLoadSite, "A hardware mesh of %s has more than 65535 vertices or faces",
               PrintableName(path).c_str());
        DiscardLod(n);
        return false;
      }
      HardwareMeshRange range;
      range.BaseVertex = static_cast<uint32_t>(hw->getBaseVertexIndex());
      range.StartIndex = static_cast<uint32_t>(hw->getStartIndex());
      range.FaceCount = static_cast<uint16_t>(hw->getFaceCount());
      range.VertexCount = static_cast<uint16_t>(hw->getVertexCount());
      // Fits in 8 bits because load was limited to MAX_BONES_PER_MESH, 48, bones for each hardware
      // mesh.
      range.BoneCount = static_cast<uint8_t>(hw->getBoneCount());
      lod.HardwareMeshes.push_back(range);
    }
  }

  // The 80-byte skinned vertices.
  std::vector<float> vertices(static_cast<size_t>(vertexCount) * 20);
  for (uint32_t v = 0; v < vertexCount; ++v) {
    // Twenty floats per vertex: position at 0, normal at 3, texture coordinates at 6, tangent at
    // 8, matrix indices at 12 and weights at 16. Vertex 2 therefore starts at float 40, byte 160.
    float* out = &vertices[v * 20];
    std::memcpy(out, &positions[v * 3], 12);
    std::memcpy(out + 3, &normals[v * 3], 12);
    std::memcpy(out + 6, &uvs[v * 2], 8);
    std::memcpy(out + 8, &tangents[v * 4], 16);
    std::memcpy(out + 12, &matrixIndices[v * 4], 16);
    std::memcpy(out + 16, &weights[v * 4], 16);
  }
  if (vertexCount > 0) {
    Vector3 min, max;
    GetBounds(vertexCount, reinterpret_cast<const Vector3*>(positions.data()), min, max);
    std::swap(min.y, min.z);
    std::swap(max.y, max.z);
    m_Bounds.Set(min, max);
  }
  // Reversed winding: the model is drawn mirrored in x.
  lod.Indices.resize(static_cast<size_t>(faceCount) * 3);
  for (uint32_t f = 0; f < faceCount; ++f) {
    // A face stored as 0, 1, 2 becomes 0, 2, 1: the first corner stays and the other two change
    // places.
    lod.Indices[f * 3] = static_cast<uint16_t>(indices[f * 3]);
    lod.Indices[f * 3 + 1] = static_cast<uint16_t>(indices[f * 3 + 2]);
    lod.Indices[f * 3 + 2] = static_cast<uint16_t>(indices[f * 3 + 1]);
  }
  // Without a renderer the two buffers stay null, but the positions and indices are still filled,
  // so the CPU-side getters keep working.
  if (Renderer* renderer = Renderer::Get(); renderer && vertexCount > 0) {
    lod.VertexBuffer = renderer->CreateVertexBuffer(vertexCount, 9, 0, vertices.data());
    lod.IndexBuffer = renderer->CreateIndexBuffer(faceCount * 3, RenderBuffer::CF_KEEP_COPY, lod.Indices.data());
  }
  lod.Positions.resize(vertexCount);
  for (uint32_t v = 0; v < vertexCount; ++v)
    lod.Positions[v] = Vector3(-positions[v * 3], -positions[v * 3 + 2], positions[v * 3 + 1]);
  // Needs the meshes in place and scaled, since each box is measured from the vertices that the
  // bone influences.
  for (CalCoreBone* bone : core->getCoreSkeleton()->getVectorCoreBone()) bone->calculateBoundingBox(core);
  return true;
}

// Lines take effect in file order. A skeleton has to come before the animations that are checked
// against it, the animation skeleton before the retargeted ones, and an animation before its
// callbacks. Meshes alone may precede the skeleton, because LoadLodFile checks them again at the
// end.
bool SkinModelCal::ParseModelFile(const char* path, int32_t n, int32_t depth) {
  std::string text;
  if (!ReadDataFile(path, text)) {
    CV_LOG(LOG_ERROR, "Corvane::SkinModelCal::ParseModelFile->ERROR: %s", "Cannot read %s",
           PrintableName(path).c_str());
    return false;
  }
  // Taken from the file being parsed, so the lines of an included description are resolved against
  // its own path and not against that of the file that includes it.
  const std::string base = SkinDescriptionBase(path);
  for (const SkinDescriptionLine& line : ParseSkinDescription(text)) {
    const std::string full = base + line.sValue;
    switch (line.eKey) {
      case SkinDescriptionLine::INCLUDE:
        // The top file has depth 0 and a file at depth 7 may include nothing more, so a chain
        // holds at most eight files. This also ends a description that includes itself.
        if (depth + 1 >= MAX_INCLUDE_DEPTH) {
          CV_LOG(LOG_ERROR, "Corvane::SkinModelCal::ParseModelFile->ERROR: %s", "Includes nested too deep in %s",
                 PrintableName(path).c_str());
          break;
        }
        // The result is ignored: an include that cannot be read is logged and the remaining lines
        // are still used.
        ParseModelFile(full.c_str(), n, depth + 1);
        break;
      case SkinDescriptionLine::SCALE: {
        float scale = 1.0f;
        // Only stored here; LoadLodFile applies it once after parsing, so the last valid scale
        // line wins wherever it stands. Text that is not a number, infinity and NaN leave the
        // earlier value.
        if (std::sscanf(line.sValue.c_str(), "%f", &scale) == 1 && std::isfinite(scale)) m_fScale = scale;
        break;
      }
      case SkinDescriptionLine::MESH: LoadMesh(full, n); break;
      case SkinDescriptionLine::ANIMATION: LoadAnimation(full, n, false); break;
      case SkinDescriptionLine::ANIMATION_RET: LoadAnimation(full, n, true); break;
      case SkinDescriptionLine::SKELETON: LoadSkeleton(full, n); break;
      case SkinDescriptionLine::ANIM_SKELETON: LoadAnimationSkeleton(n, full); break;
      case SkinDescriptionLine::ON_FRAME: _AddCallback(line.sValue, 0, n); break;
      case SkinDescriptionLine::ON_TIME: _AddCallback(line.sValue, 1, n); break;
      case SkinDescriptionLine::ON_END: _AddCallback(line.sValue, 2, n); break;
      case SkinDescriptionLine::ON_LOOP: _AddCallback(line.sValue, 3, n); break;
    }
  }
  return true;
}

// Cal3D reads only bytes whose layout was checked, through its stream loaders.
void SkinModelCal::LoadMesh(const std::string& spec, int32_t n) {
  std::string file, name, bytes;
  SplitSkinFileSpec(spec, file, name);
  if (!ReadDataFile(file, bytes)) {
    CV_LOG(LOG_ERROR, kLoadSite, "Cannot read mesh %s; skipped", PrintableName(file).c_str());
    return;
  }
  // The bone count is -1 while no skeleton is loaded; the influences of such a mesh are compared
  // with the bones later, in LoadLodFile.
  const std::string why = CheckCalMesh(bytes, SkeletonBoneCount(n));
  if (!why.empty()) {
    CV_LOG(LOG_ERROR, kLoadSite, "Not a Cal3D mesh: %s (%s); skipped", PrintableName(file).c_str(), why.c_str());
    return;
  }
  std::istringstream in(bytes);
  CalCoreMeshPtr mesh = CalLoader::loadCoreMesh(in);
  if (!mesh) {
    CV_LOG(LOG_ERROR, kLoadSite, "Not a Cal3D mesh: %s; skipped", PrintableName(file).c_str());
    return;
  }
  // Switches on tangents for texture map 0, the map whose tangents the hardware model later writes
  // into the vertex data.
  for (int s = 0; s < mesh->getCoreSubmeshCount(); ++s) mesh->getCoreSubmesh(s)->enableTangents(0, true);
  mesh->setFilename(file);
  mesh->setName(name);
  m_aPendingMeshes[n].push_back(mesh);
}

int32_t SkinModelCal::SkeletonBoneCount(int32_t n) {
  CalCoreSkeleton* skeleton = m_aLods[n].CoreModel ? m_aLods[n].CoreModel->getCoreSkeleton() : nullptr;
  // A skeleton with no bones gives 0, which is a known count; -1 means that none has been loaded
  // yet.
  return skeleton ? static_cast<int32_t>(skeleton->getVectorCoreBone().size()) : -1;
}

// A skeleton file through the stream loader; null (logged) when unreadable.
static CalCoreSkeletonPtr ReadSkeleton(const std::string& path) {
  std::string bytes;
  if (!SkinModelCal::ReadDataFile(path, bytes)) {
    CV_LOG(LOG_ERROR, kLoadSite, "Cannot read skeleton %s", PrintableName(path).c_str());
    return nullptr;
  }
  const std::string why = CheckCalSkeleton(bytes);
  if (!why.empty()) {
    CV_LOG(LOG_ERROR, kLoadSite, "Not a Cal3D skeleton: %s (%s)", PrintableName(path).c_str(), why.c_str());
    return nullptr;
  }
  std::istringstream in(bytes);
  CalCoreSkeletonPtr skeleton = CalLoader::loadCoreSkeleton(in);
  if (!skeleton) CV_LOG(LOG_ERROR, kLoadSite, "Not a Cal3D skeleton: %s", PrintableName(path).c_str());
  return skeleton;
}

void SkinModelCal::LoadSkeleton(const std::string& path, int32_t n) {
  // If the read fails, the skeleton set by an earlier line stays. If there was none, LoadLodFile
  // finds the gap and rejects the LOD.
  if (CalCoreSkeletonPtr skeleton = ReadSkeleton(path)) m_aLods[n].CoreModel->setCoreSkeleton(skeleton.get());
}

// Without it, retargeted animations play as they were made.
void SkinModelCal::LoadAnimationSkeleton(int32_t n, const std::string& path) {
  // Unlike the model's skeleton, a failed read stores null over an earlier one, so the retargeted
  // animations that follow are not moved.
  m_aLods[n].AnimationSkeleton = ReadSkeleton(path);
}

void SkinModelCal::LoadAnimation(const std::string& spec, int32_t n, bool retarget) {
  std::string file, name, bytes;
  SplitSkinFileSpec(spec, file, name);
  if (!ReadDataFile(file, bytes)) {
    CV_LOG(LOG_ERROR, kLoadSite, "Cannot read animation %s; skipped", PrintableName(file).c_str());
    return;
  }
  CalCoreModel* core = m_aLods[n].CoreModel;
  CalCoreSkeleton* skeleton = core->getCoreSkeleton();
  const std::string why = CheckCalAnimation(bytes, SkeletonBoneCount(n));
  if (!why.empty()) {
    CV_LOG(LOG_ERROR, kLoadSite, "Not a Cal3D animation: %s (%s); skipped", PrintableName(file).c_str(),
           why.c_str());
    return;
  }
  std::istringstream in(bytes);
  CalCoreAnimationPtr animation = CalLoader::loadCoreAnimation(in, skeleton);
  if (!animation) {
    CV_LOG(LOG_ERROR, kLoadSite, "Not a Cal3D animation: %s; skipped", PrintableName(file).c_str());
    return;
  }
  // A track drives one bone, so more tracks than bones means that the animation belongs to another
  // skeleton. Equal counts are accepted.
  if (skeleton && animation->getTrackCount() > skeleton->getVectorCoreBone().size()) {
    CV_LOG(LOG_ERROR, "Corvane::SkinModelCal::LoadAnimation(1688)->ERROR: %s", "Error loading Cal Animation: %s (%s)",
           PrintableName(file).c_str(), GetName().c_str());
    // The animation has not joined the core model, so DiscardLod will not reach it; its tracks
    // have to be freed here.
    FreeCalTracks(animation.get());
    return;
  }
  // Done before LoadLodFile scales the core model, while the keyframes and both skeletons are
  // still in the units of their files.
  if (retarget && skeleton && m_aLods[n].AnimationSkeleton)
    RetargetAnimation(animation.get(), skeleton, m_aLods[n].AnimationSkeleton.get());
  animation->setFilename(file);
  animation->setName(name);
  const int id = core->addCoreAnimation(animation.get());
  // Registers the name as well, because GetAnimationId looks animations up by it.
  core->addAnimationName(name, id);
  // Keeps one callback list per core animation. Lists already filled are kept, and the new
  // animation starts with an empty one.
  m_aCallbacks[n].resize(core->getCoreAnimationCount());
}

// Turns one callback line into entries for the animations it names. lineKind is 0 for a frame
// line, 1 for time, 2 for end and 3 for loop, as passed by ParseModelFile.
void SkinModelCal::_AddCallback(const std::string& text, int32_t lineKind, int32_t n) {
  static const char* const kSites[2][3] = {
      {"Corvane::SkinModelCal::_AddCallback(1766)->ERROR: %s", "Corvane::SkinModelCal::_AddCallback(1774)->ERROR: %s",
       "Corvane::SkinModelCal::_AddCallback(1783)->ERROR: %s"},
      {"Corvane::SkinModelCal::_AddCallback(1798)->ERROR: %s", nullptr,
       "Corvane::SkinModelCal::_AddCallback(1806)->ERROR: %s"}};
  SkinCallbackSpec spec;
  int32_t failed = 0;
  if (!ParseSkinCallback(text, lineKind, spec, failed)) {
    // The first row serves line kinds 0 and 1, the second 2 and 3; failed picks the column. The
    // null entry means that ParseSkinCallback must not report 1 for an end or loop line.
    CV_LOG(LOG_ERROR, kSites[lineKind >= 2 ? 1 : 0][failed], "Callback parser error: %s", text.c_str());
    return;
  }
  CalCoreModel* core = m_aLods[n].CoreModel;
  // Goes through all animations without stopping at the first match, so every loaded animation of
  // that name gets the callback. A name that matches none adds nothing and is not logged.
  for (int id = 0; core && id < core->getCoreAnimationCount(); ++id)
    if (core->getCoreAnimation(id)->getName() == spec.sAnimation)
      AddAnimationCallback(id, spec.uKind, spec.fTime, spec.sScript.c_str(), n);
}

int32_t SkinModelCal::GetAnimationId(int32_t lod, const char* name) {
  const LodData* d = GetLod(lod);
  return d && name ? d->CoreModel->getCoreAnimationId(name) : -1;
}
float SkinModelCal::GetAnimationDuration(int32_t lod, int32_t id) {
  const LodData* d = GetLod(lod);
  // The id is checked against this LOD's own core model, so an id from elsewhere gives 0 and not a
  // read past the end.
  if (!d || id < 0 || id >= d->CoreModel->getCoreAnimationCount()) return 0.0f;
  return d->CoreModel->getCoreAnimation(id)->getDuration();
}
int32_t SkinModelCal::GetAnimationCount(int32_t lod) {
  const LodData* d = GetLod(lod);
  return d ? d->CoreModel->getCoreAnimationCount() : 0;
}
std::string SkinModelCal::GetAnimationName(int32_t lod, int32_t id) {
  const LodData* d = GetLod(lod);
  if (!d || id < 0 || id >= d->CoreModel->getCoreAnimationCount()) return std::string();
  return d->CoreModel->getCoreAnimation(id)->getName();
}
int32_t SkinModelCal::GetBoneCount(int32_t lod) {
  const LodData* d = GetLod(lod);
  // The skeleton needs no null check: LoadLodFile discards a LOD that has none.
  return d ? static_cast<int32_t>(d->CoreModel->getCoreSkeleton()->getVectorCoreBone().size()) : 0;
}
int32_t SkinModelCal::GetBoneId(int32_t lod, const char* name) {
  const LodData* d = GetLod(lod);
  return d && name ? d->CoreModel->getCoreSkeleton()->getCoreBoneId(name) : -1;
}
// Answers for LOD 0 only. The buffers still belong to the model and are deleted when the LOD is
// discarded, so the pointers must not be kept across a reload or unload.
void SkinModelCal::GetBuffers(RenderBuffer** vertices, RenderBuffer** indices) {
  const LodData* d = GetLod(0);
  *vertices = d ? d->VertexBuffer : nullptr;
  *indices = d ? d->IndexBuffer : nullptr;
}
// The positions are the mirrored, engine-axis copies in the unanimated pose. The pointer is good
// until the LOD is discarded, and is null when count is 0.
const Vector3* SkinModelCal::GetVertexPositions(uint32_t& count, int32_t lod) {
  const LodData* d = GetLod(lod);
  count = d ? static_cast<uint32_t>(d->Positions.size()) : 0;
  return count ? d->Positions.data() : nullptr;
}
const uint16_t* SkinModelCal::GetIndexData(uint32_t& count, bool& index32, int32_t lod) {
  const LodData* d = GetLod(lod);
  // The indices are 16-bit in every LOD, since LoadLodFile refuses hardware meshes that would need
  // more. The count is in indices, three for each face.
  index32 = false;
  count = d ? static_cast<uint32_t>(d->Indices.size()) : 0;
  return count ? d->Indices.data() : nullptr;
}

}  // namespace Corvane
