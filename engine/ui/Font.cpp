/*
 * Keeps one face, opened by the font manager, behind an atomic pointer. onLoad prefers a named
 * file to the built-in data and swaps the new face in; onUnload and the destructor swap in null
 * and delete the old one. Drawing and measuring go through Use, which asks for the load, and they
 * give fallback results while there is no face. The setters end in SettingChanged, which clears a
 * failed load and reloads.
 */
#include "engine/ui/Font.h"

#include "engine/foundation/Log.h"
#include "engine/foundation/Registration.h"
#include "engine/foundation/Variant.h"
#include "engine/ui/FontManager.h"
#include "engine/ui/IFont.h"

namespace Corvane {

Font::~Font() {
  // After onUnload the pointer is already null, so the face is not deleted twice.
  if (IFont* face = m_pFace.exchange(nullptr)) face->Delete();
}

void Font::RegisterProperties(const char* typeName) {
  Resource::RegisterProperties(typeName);
  RegisterProperty(typeName,
                   PropertyInfo(PT_STRING, "FileName", CV_OFFSET(m_FileName), 1, MakeSetter(&Font::SetFileNameCB)));
  RegisterProperty(typeName, PropertyInfo(PT_INT, "Size", CV_OFFSET(m_iSize), 1, MakeSetter(&Font::SetSizeCB)));
  RegisterProperty(typeName, PropertyInfo(PT_INT, "SuperSample", CV_OFFSET(m_iSuperSample), 1,
                                          MakeSetter(&Font::SetSuperSampleCB)));
}

std::string Font::GetFileName() {
  // The copy is made under the lock, so a name being set on another thread is not read half
  // written.
  std::lock_guard<std::mutex> lock(m_NameLock);
  return m_FileName.ToStdString();
}

bool Font::onLoad() {
  const int32_t superSample = m_iSuperSample == 1 || m_iSuperSample == 2 ? m_iSuperSample : 0;
  const std::string fileName = GetFileName();
  IFont* face = nullptr;
  const char* reason = "no font manager";
  FontManager* manager = FontManager::Get();
  if (manager && !fileName.empty())
    face = manager->LoadFontByName(fileName.c_str(), m_iSize, superSample, &reason);
  else if (manager && m_pBuiltInData)
    face = manager->LoadFont(m_pBuiltInData, m_uBuiltInSize, m_iSize, superSample, &reason);
  // Runs for a null face too: a failed reload drops the face of the old settings.
  if (IFont* previous = m_pFace.exchange(face)) previous->Delete();
  // With neither a name nor data there is nothing to open, and the load goes on without a face.
  if (!face && (!fileName.empty() || m_pBuiltInData)) {
    // Reported once: the font is not asked for again until a setting changes.
    CV_LOG(LOG_ERROR, "Corvane::Font::onLoad->ERROR: %s", "Cannot load font %s from %s: %s", GetName().c_str(),
           fileName.empty() ? "its built-in data" : fileName.c_str(), reason);
    SetIdleTime(0.0f);
    AbandonLoad();
    return false;
  }
  return Resource::onLoad();
}

void Font::onUnload() {
  if (IFont* face = m_pFace.exchange(nullptr)) face->Delete();
  Resource::onUnload();
}

void Font::Update() {
  Resource::Update();
  if (IFont* face = GetFace()) face->Update();
}

IFont* Font::Use() {
  // A failed font is left out, or each draw call would ask for the same load again.
  if (!IsLoaded() && !HasLoadFailed()) Resource::Touch(this);
  SetIdleTime(0.0f);
  return GetFace();
}

int32_t Font::DrawText(const char* text, const Vector4& colour, const Vector2& position, bool align) {
  IFont* face = Use();
  return face ? face->DrawText(text, colour, position, align) : 0;
}

int32_t Font::MeasureText(const char* text) {
  IFont* face = Use();
  return face ? face->MeasureText(text) : 0;
}

std::string Font::WrapText(const char* text, const Vector2& area) {
  IFont* face = Use();
  return face ? face->WrapText(text, area) : std::string(text ? text : "");
}

float Font::GetLineHeight() {
  IFont* face = Use();
  return face ? face->GetLineHeight() : 0.0f;
}

void Font::SetSize(int32_t size) {
  // Goes through the property's callback, so both ways of setting the size end in the same reload.
  Variant value(size);
  SetSizeCB(&value, 0);
}

void Font::SetFileName(const char* name) {
  Variant value(name ? name : "");
  SetFileNameCB(&value, 0);
}

void Font::SetSuperSample(int32_t superSample) {
  Variant value(superSample);
  SetSuperSampleCB(&value, 0);
}

void Font::SetFileNameCB(const Variant* value, uint32_t element) {
  {
    std::lock_guard<std::mutex> lock(m_NameLock);
    m_FileName = NormalizePath(value ? value->ToString().c_str() : "");
  }
  // Called after the lock is released: if the reload ran onLoad on this thread, GetFileName would
  // lock the same mutex again and hang.
  SettingChanged();
}

void Font::SetSizeCB(const Variant* value, uint32_t element) {
  m_iSize = value ? value->ToInt() : 14;
  SettingChanged();
}

void Font::SetSuperSampleCB(const Variant* value, uint32_t element) {
  const int32_t superSample = value ? value->ToInt() : 0;
  // Clamps to 0..2: -3 is kept as 0, 5 as 2.
  m_iSuperSample = superSample < 0 ? 0 : superSample > 2 ? 2 : superSample;
  SettingChanged();
}

void Font::SettingChanged() {
  SetLoadFailed(false);  // a font that failed may load with the new setting
  Reload();
}

}  // namespace Corvane
