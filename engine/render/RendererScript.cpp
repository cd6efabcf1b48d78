// The renderer's reflected properties and script methods, through which
// render scripts compose frames, and the render script it holds.
#include <cstring>

#include "engine/foundation/Log.h"
#include "engine/render/BaseTexture.h"
#include "engine/render/RenderScene.h"
#include "engine/render/Renderer.h"
#include "engine/render/RendererCaps.h"
#include "engine/resources/ResourceManager.h"
#include "engine/script/Script.h"
#include "engine/script/ScriptManager.h"

namespace Corvane {

// Registers the members by offset for the given type name, then sets the defaults directly. The
// defaults do not pass through the setters, so no render state is changed and no value is clamped
// here.
void Renderer::RegisterProperties(const char* typeName) {
  PluginNode::RegisterProperties(typeName);
  RegisterProperty(typeName, PropertyInfo(PT_INT, "BackBuffer", CV_OFFSET(m_iBackBuffer), 1,
                                          MakeSetter(&Renderer::SetBackBufferCB)));
  RegisterProperty(typeName, PropertyInfo(PT_INT, "DepthBuffer", CV_OFFSET(m_iDepthBuffer), 1,
                                          MakeSetter(&Renderer::SetBackBufferCB)));
  RegisterProperty(typeName, PropertyInfo(PT_INT, "ClearColor", CV_OFFSET(m_uClearColor), 1,
                                          MakeSetter(&Renderer::SetClearColorCB)));
  RegisterProperty(typeName, PropertyInfo(PT_BOOL, "VSync", CV_OFFSET(m_bVSync), 1));
  RegisterProperty(typeName, PropertyInfo(PT_INT, "ForceWireframe", CV_OFFSET(m_iForceWireframe), 1,
                                          MakeSetter(&Renderer::SetForceWireframeCB)));
  RegisterProperty(typeName, PropertyInfo(PT_INT, "ForceCullMode", CV_OFFSET(m_iForceCullMode), 1,
                                          MakeSetter(&Renderer::SetForceCullModeCB)));
  RegisterProperty(typeName, PropertyInfo(PT_INT, "ForceDepthWrite", CV_OFFSET(m_iForceDepthWrite), 1,
                                          MakeSetter(&Renderer::SetForceDepthWriteCB)));
  RegisterProperty(typeName, PropertyInfo(PT_BOOL, "InvertFrontFace", CV_OFFSET(m_bInvertFrontFace), 1,
                                          MakeSetter(&Renderer::SetInvertFrontFaceCB)));
  RegisterProperty(typeName, PropertyInfo(PT_INT, "MaxShaderModel", CV_OFFSET(m_iMaxShaderModel), 1,
                                          MakeSetter(&Renderer::SetMaxShaderModelCB)));
  RegisterProperty(typeName, PropertyInfo::Group("RENDER SCRIPT"));
  RegisterProperty(typeName, PropertyInfo(PT_STRING, "RenderScript", CV_OFFSET(m_RenderScript), 1,
                                          MakeSetter(&Renderer::SetRenderScriptCB)));
  RegisterProperty(typeName, PropertyInfo(PT_INT, "Mask", CV_OFFSET(m_iMask), 1));
  RegisterProperty(typeName, PropertyInfo(PT_VECTOR4, "FogOptions", CV_OFFSET(m_vFogOptions), 1));
  RegisterProperty(typeName, PropertyInfo(PT_VECTOR4, "FogColor", CV_OFFSET(m_vFogColor), 1));
  RegisterProperty(typeName, PropertyInfo(PT_VECTOR4, "VerticalFogColor", CV_OFFSET(m_vVerticalFogColor), 1));
  RegisterProperty(typeName, PropertyInfo(PT_BOOL, "FogEnabled", CV_OFFSET(m_bFogEnabled), 1));
  RegisterProperty(typeName, PropertyInfo(PT_BOOL, "VerticalFogEnabled", CV_OFFSET(m_bVerticalFogEnabled), 1));

  // Signature and count are given separately and must agree, as in "(OBJECT, INT, INT)" with 3.
  // The handlers below still check argc themselves, and hand back the result they were given
  // without writing to it.
  auto method = [&](const char* signature, const char* name, uint32_t count, FunctionHandler handler) {
    RegisterFunction(typeName, FunctionInfo(signature, name, "VOID", count, handler));
  };
  method("(INT)", "SetClearColor", 1, MakeHandler(&Renderer::SetClearColorFN));
  method("(INT)", "SetColorWrite", 1, MakeHandler(&Renderer::SetColorWriteFN));
  method("()", "RenderDebugLines", 0, MakeHandler(&Renderer::RenderDebugLinesFN));
  method("()", "ShowCaps", 0, MakeHandler(&Renderer::ShowCapsFN));
  method("()", "ShowPerfCounters", 0, MakeHandler(&Renderer::ShowPerfCountersFN));
  method("(OBJECT, INT, INT)", "SetRenderTarget", 3, MakeHandler(&Renderer::SetRenderTargetFN));
  method("(OBJECT)", "SetDepthTarget", 1, MakeHandler(&Renderer::SetDepthTargetFN));
  method("(INT)", "ClearTarget", 1, MakeHandler(&Renderer::ClearTargetFN));
  method("()", "ClearDepth", 0, MakeHandler(&Renderer::ClearDepthFN));
  method("()", "ClearStencil", 0, MakeHandler(&Renderer::ClearStencilFN));
  method("()", "ClearDepthStencil", 0, MakeHandler(&Renderer::ClearDepthStencilFN));
  method("()", "Render", 0, MakeHandler(&Renderer::RenderFN));
  method("(INT, OBJECT)", "SetTexture", 2, MakeHandler(&Renderer::SetTextureFN));
  method("(OBJECT)", "ResolveTo", 1, MakeHandler(&Renderer::ResolveToFN));
  method("(OBJECT)", "SetVertexShader", 1, MakeHandler(&Renderer::SetVertexShaderFN));
  method("(OBJECT)", "SetPixelShader", 1, MakeHandler(&Renderer::SetPixelShaderFN));
  method("(STRING)", "SetBlendMode", 1, MakeHandler(&Renderer::SetBlendModeFN));

  // Defaults.
  m_iBackBuffer = -1;
  m_iDepthBuffer = -1;
  m_uClearColor = 0;
  m_bVSync = true;
  // For the three force values -1 means not forced; any other value is a forced setting, 0
  // included.
  m_iForceWireframe = -1;
  m_iForceCullMode = -1;
  m_iForceDepthWrite = -1;
  m_bInvertFrontFace = false;
  // Stands for no limit until OnDeviceCreated runs the setter, which replaces it with a model the
  // device has.
  m_iMaxShaderModel = 255;
  m_iMask = 1;
  m_vFogOptions = Vector4(100.0f, 200.0f, -20.0f, 0.0f);
  m_vFogColor = Vector4();
  m_vVerticalFogColor = Vector4();
  m_bFogEnabled = true;
  m_bVerticalFogEnabled = false;
}

// ---- property setters ----

void Renderer::SetClearColorCB(const Variant* value, uint32_t element) {
  // Shares the parsing of the script method, so property and method accept the same kinds of
  // value. The copy is needed because handlers take a mutable argument array. Null leaves the
  // colour unchanged, whereas the force setters below read null as -1.
  if (!value) return;
  Variant argument(*value);
  Variant result;
  SetClearColorFN(&result, 1, &argument);
}

void Renderer::SetForceWireframeCB(const Variant* value, uint32_t element) {
  const int32_t force = value ? value->ToInt() : -1;
  // The old force is lifted before SetWireframe is called and the new one stored only afterwards,
  // so the call runs with no force in place. The cull mode and depth write setters keep the same
  // order.
  m_iForceWireframe = -1;
  if (force == -1) {
    SetWireframe(0);
  } else {
    SetWireframe(force != 0 ? 1 : 0);
    // Keeps the value as given: 5 switches wireframe on with 1 but is stored as 5.
    m_iForceWireframe = force;
  }
}

void Renderer::SetForceCullModeCB(const Variant* value, uint32_t element) {
  const int32_t force = value ? value->ToInt() : -1;
  // Removing the force sets cull mode 0; the mode in use before forcing is not remembered.
  m_iForceCullMode = -1;
  if (force == -1) {
    SetCullMode(0);
  } else {
    SetCullMode(force);
    m_iForceCullMode = force;
  }
}

void Renderer::SetForceCullMode(int32_t mode) {
  const Variant value(mode);
  SetForceCullModeCB(&value, 0);
}

void Renderer::SetForceDepthWriteCB(const Variant* value, uint32_t element) {
  const int32_t force = value ? value->ToInt() : -1;
  m_iForceDepthWrite = -1;
  if (force == -1) {
    // Without a force depth writing goes back on, while the wireframe and cull mode setters go
    // back to 0.
    SetDepthWrite(1);
  } else {
    SetDepthWrite(force != 0 ? 1 : 0);
    m_iForceDepthWrite = force;
  }
}

void Renderer::SetInvertFrontFaceCB(const Variant* value, uint32_t element) {
  const bool invert = value ? value->ToBool() : false;
  // The cull mode the callers asked for: the stored one without the old inversion.
  int32_t requested = m_State.m_iCullMode;
  // Must run before m_bInvertFrontFace changes, as it needs the old flag. A stored 2 under the old
  // inversion was asked for as 1, and the reverse; other modes have no opposite. While a cull mode
  // is forced, the stored one is taken unchanged.
  if (m_bInvertFrontFace && m_iForceCullMode == -1) requested = requested == 1 ? 2 : (requested == 2 ? 1 : requested);
  m_bInvertFrontFace = invert;
  m_State.m_iCullMode = -2;  // impossible, so the group is raised
  SetCullMode(requested);
}

void Renderer::SetMaxShaderModelCB(const Variant* value, uint32_t element) {
  // Only the low byte counts, so -1 becomes 255 and 256 becomes 0. Model 1 is treated as 0.
  int32_t model = value ? (value->ToInt() & 0xFF) : 255;
  if (model == 1) model = 0;
  if (m_pCaps) {
    // The device limit is applied last and wins if the two conflict. With a minimum of 2 and a
    // device model of 3, 255 becomes 3 and 1 becomes 0, then 2. Without a capability record the
    // value is stored unclamped.
    if (model < m_pCaps->MinShaderModel) model = m_pCaps->MinShaderModel;
    if (model > m_pCaps->DeviceShaderModel) model = m_pCaps->DeviceShaderModel;
    m_pCaps->ShaderModel = static_cast<uint8_t>(model);
  }
  // Stores the clamped result, so reading the property back may give a different number from the
  // one written.
  m_iMaxShaderModel = model;
}

// ---- render script ----

void Renderer::SetRenderScriptCB(const Variant* value, uint32_t element) {
  m_RenderScript = value ? value->ToString() : String("");
  // The old script is let go even if the new name is empty, unknown or the same as before.
  ReleaseRenderScript();
  if (m_RenderScript.IsEmpty()) return;
  ScriptManager* manager = ScriptManager::Get();
  Script* script = manager ? manager->Find(m_RenderScript.c_str()) : nullptr;
  // An unknown name stays in m_RenderScript with no script held, so Update draws the default
  // frame. The name is not looked up again until the property is next set.
  if (!script) return;
  // One user and one instance of the script; the reference keeps the object
  // itself alive while the renderer points at it.
  script->AddRef();
  script->AddUser();
  script->AddBoundInstance();
  m_pRenderScript = script;
  if (ResourceManager* owner = script->GetManager()) owner->AddToUpdate(script);
}

void Renderer::SetRenderScript(const char* name) {
  Renderer* renderer = Get();
  if (!renderer) return;
  const Variant value(name ? name : "");
  renderer->SetRenderScriptCB(&value, 0);
}

void Renderer::ReleaseRenderScript() {
  // The member is cleared first, so nothing called below can reach the script through the
  // renderer, and a second call does nothing. The three counts undo those taken in
  // SetRenderScriptCB, with the object reference last because it may be the one keeping the script
  // alive. The script name is kept.
  Script* script = m_pRenderScript;
  m_pRenderScript = nullptr;
  if (!script) return;
  script->RemoveUser();
  script->RemoveBoundInstance();
  script->Release();
}

bool Renderer::RunRenderScript() {
  // Returning true makes Update skip RenderFrame, so the script is then responsible for the whole
  // frame, including binding and clearing targets.
  Script* script = m_pRenderScript;
  ScriptManager* manager = ScriptManager::Get();
  if (!script || !manager) return false;
  // Touching starts the load; the default frame is drawn until it is loaded.
  Resource::Touch(script);
  if (script->GetLoadingState() != LS_LOADED) return false;
  return manager->RunScript(script, this, 0.0f);
}

// ---- script methods ----

Variant* Renderer::SetClearColorFN(Variant* result, uint32_t argc, Variant* argv) {
  if (argc < 1) return result;
  const int32_t type = argv[0].GetType();
  if (type == PT_VECTOR3 || type == PT_VECTOR4) {
    float rgba[4];
    std::memcpy(rgba, argv[0].Payload(), sizeof(rgba));
    SetClearColor(rgba[0], rgba[1], rgba[2], rgba[3]);
  } else {
    // Other values are taken as an already packed colour and stored without conversion.
    m_uClearColor = static_cast<uint32_t>(argv[0].ToInt());
  }
  return result;
}

Variant* Renderer::SetColorWriteFN(Variant* result, uint32_t argc, Variant* argv) {
  if (argc >= 1) SetColorWrite(argv[0].ToInt());
  return result;
}

Variant* Renderer::RenderDebugLinesFN(Variant* result, uint32_t argc, Variant* argv) { return result; }
Variant* Renderer::ShowCapsFN(Variant* result, uint32_t argc, Variant* argv) { return result; }
Variant* Renderer::ShowPerfCountersFN(Variant* result, uint32_t argc, Variant* argv) { return result; }

Variant* Renderer::SetRenderTargetFN(Variant* result, uint32_t argc, Variant* argv) {
  RenderTexture* target = nullptr;
  if (argc >= 1 && argv[0].GetType() == PT_OBJECT) target = ptr_cast<RenderTexture>(argv[0].ToObject());
  const uint32_t slot = argc >= 2 ? static_cast<uint32_t>(argv[1].ToInt()) : 0;
  uint8_t face = argc >= 3 ? static_cast<uint8_t>(argv[2].ToInt()) : 0;
  // Slot 0 falls back to the default target when no usable texture is given, and the face is reset
  // because it belonged to the missing texture. Other slots pass the null on: (null, 1, 0) calls
  // SetRenderTarget with no target for slot 1.
  if (!target && slot == 0) {
    target = DefaultTarget();
    face = 0;
  }
  SetRenderTarget(target, slot, face);
  return result;
}

Variant* Renderer::SetDepthTargetFN(Variant* result, uint32_t argc, Variant* argv) {
  RenderTexture* target = nullptr;
  // Three cases: an object is cast to a render texture, another non-void value such as the integer
  // 0 selects the default target, and a void or absent argument passes null.
  if (argc >= 1 && argv[0].GetType() == PT_OBJECT)
    target = ptr_cast<RenderTexture>(argv[0].ToObject());
  else if (argc >= 1 && !argv[0].IsVoid())
    target = DefaultTarget();
  SetDepthTarget(target, 0);
  return result;
}

Variant* Renderer::ClearTargetFN(Variant* result, uint32_t argc, Variant* argv) {
  // The index is cut to its low byte, so 256 clears target 0; without an argument it is also 0.
  ClearTarget(argc >= 1 ? static_cast<uint32_t>(argv[0].ToInt() & 0xFF) : 0);
  return result;
}

Variant* Renderer::ClearDepthFN(Variant* result, uint32_t argc, Variant* argv) {
  ClearDepthStencil(true, false);
  return result;
}

Variant* Renderer::ClearStencilFN(Variant* result, uint32_t argc, Variant* argv) {
  ClearDepthStencil(false, true);
  return result;
}

Variant* Renderer::ClearDepthStencilFN(Variant* result, uint32_t argc, Variant* argv) {
  ClearDepthStencil(true, true);
  return result;
}

Variant* Renderer::RenderFN(Variant* result, uint32_t argc, Variant* argv) {
  // Draws with the Mask the script has set, so a script splits a frame into passes by changing
  // Mask between calls, as RenderFrame does with 1 and 2. Unlike RenderFrame, it sets no camera
  // and clears nothing.
  if (m_pDefaultScene) m_pDefaultScene->Render();
  return result;
}

Variant* Renderer::SetTextureFN(Variant* result, uint32_t argc, Variant* argv) {
  if (argc != 2) return result;
  // Anything but an object becomes a null texture and is still passed on to SetTexture for that
  // unit. A wrong argument count, by contrast, leaves the unit as it was.
  BaseTexture* texture = argv[1].GetType() == PT_OBJECT ? ptr_cast<BaseTexture>(argv[1].ToObject()) : nullptr;
  if (texture) texture->Touch();
  SetTexture(static_cast<uint32_t>(argv[0].ToInt()), texture);
  return result;
}

Variant* Renderer::ResolveToFN(Variant* result, uint32_t argc, Variant* argv) {
  if (argc != 1) return result;
  ResolveTo(argv[0].GetType() == PT_OBJECT ? ptr_cast<RenderTexture>(argv[0].ToObject()) : nullptr);
  return result;
}

Variant* Renderer::SetVertexShaderFN(Variant* result, uint32_t argc, Variant* argv) {
  if (argc != 1) return result;
  // Stage 0 is the vertex shader and stage 1, used by SetPixelShaderFN, the pixel shader. A
  // non-object argument passes null for the stage.
  SetStageShader(0, argv[0].GetType() == PT_OBJECT ? ptr_cast<PluginNode>(argv[0].ToObject()) : nullptr, 0, 0, 0);
  return result;
}

Variant* Renderer::SetPixelShaderFN(Variant* result, uint32_t argc, Variant* argv) {
  if (argc != 1) return result;
  SetStageShader(1, argv[0].GetType() == PT_OBJECT ? ptr_cast<PluginNode>(argv[0].ToObject()) : nullptr, 0, 0, 0);
  return result;
}

Variant* Renderer::SetBlendModeFN(Variant* result, uint32_t argc, Variant* argv) {
  // A missing or non-string argument leaves the blend mode alone, and so does a name that matches
  // none of the three below. The comparison is case-sensitive, so "add" has no effect.
  if (argc != 1 || argv[0].GetType() != PT_STRING) return result;
  const std::string name = argv[0].ToStdString();
  if (name == "Replace")
    SetBlendMode(0);
  else if (name == "Blend")
    SetBlendMode(1);
  else if (name == "Add")
    SetBlendMode(2);
  return result;
}

}  // namespace Corvane
