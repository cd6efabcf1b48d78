// A Direct3D 9 device that forwards every call to a real device and records
// the name of each call in order (render states with their number), so that
// tests see the order in which the renderer talks to the device.
#pragma once
#include <string>
#include <vector>

#include "platform/d3d9/D3D9.h"

namespace CorvaneTest {

using namespace Platform::D3D9;

// A test hands this to the renderer in place of the device it wraps. A recorded method adds its
// entry before it forwards, so a call that fails is in the log too, and the result comes back
// unchanged. Objects the wrapped device creates are passed on as they are, so locks and other
// calls made directly on textures, surfaces or buffers leave no entry.
class RecordingDevice : public IDirect3DDevice9 {
 public:
  // Takes over the caller's reference to inner: there is no AddRef here, yet the last Release
  // gives one up. The log is only borrowed and must outlive the device.
  RecordingDevice(IDirect3DDevice9* inner, std::vector<std::string>* log) : m_pInner(inner), m_pLog(log) {}
  // Counts references to the wrapper alone; the wrapped device's own count is left as it is.
  ULONG AddRef() override { return ++m_uRef; }
  // With a count of 2 this returns 1 and touches nothing else. At 1 the count reaches 0, the
  // single reference on the wrapped device is released, and the wrapper deletes itself.
  ULONG Release() override {
    if (--m_uRef) return m_uRef;
    // Must come before the delete, since m_pInner is a member of the object that goes away.
    m_pInner->Release();
    delete this;
    // A literal, because m_uRef can no longer be read after the delete.
    return 0;
  }
  // Lends the pointer without adding a reference, so the caller must not release it. Calls made
  // through it bypass the log, which lets a test prepare or inspect state without adding entries.
  IDirect3DDevice9* Inner() const { return m_pInner; }

  // Polling for a lost device shows up as one entry per poll. The entry does not tell what the
  // poll returned, so a test that needs the state must look at the result.
  HRESULT TestCooperativeLevel() override {
    m_pLog->push_back("TestCooperativeLevel");
    return m_pInner->TestCooperativeLevel();
  }
  HRESULT GetDeviceCaps(D3DCAPS9* pCaps) override {
    m_pLog->push_back("GetDeviceCaps");
    return m_pInner->GetDeviceCaps(pCaps);
  }
  // The pointer is whatever the wrapped device reports, not the RecordingDirect3D that may have
  // made this wrapper. A device created through that pointer would not be recorded.
  HRESULT GetDirect3D(IDirect3D9** ppD3D9) override {
    m_pLog->push_back("GetDirect3D");
    return m_pInner->GetDirect3D(ppD3D9);
  }
  // The swap chain is the wrapped device's own object, so a Present called on it does not appear,
  // unlike a Present called on this device.
  HRESULT GetSwapChain(UINT iSwapChain, IDirect3DSwapChain9** pSwapChain) override {
    m_pLog->push_back("GetSwapChain");
    return m_pInner->GetSwapChain(iSwapChain, pSwapChain);
  }
  // The surface is not wrapped. It can therefore be handed straight back to methods such as
  // StretchRect or SetRenderTarget, which pass it on without any translation.
  HRESULT GetBackBuffer(UINT iSwapChain, UINT iBackBuffer, D3DBACKBUFFER_TYPE Type,
                        IDirect3DSurface9** ppBackBuffer) override {
    m_pLog->push_back("GetBackBuffer");
    return m_pInner->GetBackBuffer(iSwapChain, iBackBuffer, Type, ppBackBuffer);
  }
  // The parameters go through by pointer, so values the device writes back into them reach the
  // caller. The entry is the same for a reset that works and one that fails.
  HRESULT Reset(D3DPRESENT_PARAMETERS* pPresentationParameters) override {
    m_pLog->push_back("Reset");
    return m_pInner->Reset(pPresentationParameters);
  }
  // Splits the log into frames: what stands between two of these entries was issued for one
  // presented frame. A lost-device result is returned to the caller as it came.
  HRESULT Present(const RECT* pSourceRect, const RECT* pDestRect, HANDLE hDestWindowOverride,
                  const void* pDirtyRegion) override {
    m_pLog->push_back("Present");
    return m_pInner->Present(pSourceRect, pDestRect, hDestWindowOverride, pDirtyRegion);
  }
  // Together with EndScene this brackets drawing in the log, so a test can check that draw entries
  // fall between the two names.
  HRESULT BeginScene() override {
    m_pLog->push_back("BeginScene");
    return m_pInner->BeginScene();
  }
  HRESULT EndScene() override {
    m_pLog->push_back("EndScene");
    return m_pInner->EndScene();
  }
  // Flags are not part of the entry, so clearing colour, depth or stencil alone reads the same as
  // clearing them together.
  HRESULT Clear(DWORD Count, const RECT* pRects, DWORD Flags, D3DCOLOR Color, float Z, DWORD Stencil) override {
    m_pLog->push_back("Clear");
    return m_pInner->Clear(Count, pRects, Flags, Color, Z, Stencil);
  }
  // Only the creation is seen. Filling the texture by locking it goes to the texture object and
  // leaves nothing in the log.
  HRESULT CreateTexture(UINT Width, UINT Height, UINT Levels, DWORD Usage, D3DFORMAT Format, D3DPOOL Pool,
                        IDirect3DTexture9** ppTexture, HANDLE* pSharedHandle) override {
    m_pLog->push_back("CreateTexture");
    return m_pInner->CreateTexture(Width, Height, Levels, Usage, Format, Pool, ppTexture, pSharedHandle);
  }
  HRESULT CreateVolumeTexture(UINT Width, UINT Height, UINT Depth, UINT Levels, DWORD Usage, D3DFORMAT Format,
                              D3DPOOL Pool, IDirect3DVolumeTexture9** ppVolumeTexture, HANDLE* pSharedHandle) override {
    m_pLog->push_back("CreateVolumeTexture");
    return m_pInner->CreateVolumeTexture(Width, Height, Depth, Levels, Usage, Format, Pool, ppVolumeTexture,
                                         pSharedHandle);
  }
  HRESULT CreateCubeTexture(UINT EdgeLength, UINT Levels, DWORD Usage, D3DFORMAT Format, D3DPOOL Pool,
                            IDirect3DCubeTexture9** ppCubeTexture, HANDLE* pSharedHandle) override {
    m_pLog->push_back("CreateCubeTexture");
    return m_pInner->CreateCubeTexture(EdgeLength, Levels, Usage, Format, Pool, ppCubeTexture, pSharedHandle);
  }
  // As with textures, a later Lock or Unlock runs on the returned buffer itself. Tests that care
  // about uploads have to use the wrapped device's call counts instead of the log.
  HRESULT CreateVertexBuffer(UINT Length, DWORD Usage, DWORD FVF, D3DPOOL Pool, IDirect3DVertexBuffer9** ppVertexBuffer,
                             HANDLE* pSharedHandle) override {
    m_pLog->push_back("CreateVertexBuffer");
    return m_pInner->CreateVertexBuffer(Length, Usage, FVF, Pool, ppVertexBuffer, pSharedHandle);
  }
  HRESULT CreateIndexBuffer(UINT Length, DWORD Usage, D3DFORMAT Format, D3DPOOL Pool,
                            IDirect3DIndexBuffer9** ppIndexBuffer, HANDLE* pSharedHandle) override {
    m_pLog->push_back("CreateIndexBuffer");
    return m_pInner->CreateIndexBuffer(Length, Usage, Format, Pool, ppIndexBuffer, pSharedHandle);
  }
  // Has its own name in the log, so targets made as plain surfaces can be told from those made
  // through CreateTexture with a render target usage.
  HRESULT CreateRenderTarget(UINT Width, UINT Height, D3DFORMAT Format, D3DMULTISAMPLE_TYPE MultiSample,
                             DWORD MultisampleQuality, BOOL Lockable, IDirect3DSurface9** ppSurface,
                             HANDLE* pSharedHandle) override {
    m_pLog->push_back("CreateRenderTarget");
    return m_pInner->CreateRenderTarget(Width, Height, Format, MultiSample, MultisampleQuality, Lockable, ppSurface,
                                        pSharedHandle);
  }
  HRESULT CreateDepthStencilSurface(UINT Width, UINT Height, D3DFORMAT Format, D3DMULTISAMPLE_TYPE MultiSample,
                                    DWORD MultisampleQuality, BOOL Discard, IDirect3DSurface9** ppSurface,
                                    HANDLE* pSharedHandle) override {
    m_pLog->push_back("CreateDepthStencilSurface");
    return m_pInner->CreateDepthStencilSurface(Width, Height, Format, MultiSample, MultisampleQuality, Discard,
                                               ppSurface, pSharedHandle);
  }
  HRESULT CreateOffscreenPlainSurface(UINT Width, UINT Height, D3DFORMAT Format, D3DPOOL Pool,
                                      IDirect3DSurface9** ppSurface, HANDLE* pSharedHandle) override {
    m_pLog->push_back("CreateOffscreenPlainSurface");
    return m_pInner->CreateOffscreenPlainSurface(Width, Height, Format, Pool, ppSurface, pSharedHandle);
  }
  // The surfaces must belong to the wrapped device. Those obtained through this wrapper do, since
  // it returns them unwrapped.
  HRESULT StretchRect(IDirect3DSurface9* pSourceSurface, const RECT* pSourceRect, IDirect3DSurface9* pDestSurface,
                      const RECT* pDestRect, D3DTEXTUREFILTERTYPE Filter) override {
    m_pLog->push_back("StretchRect");
    return m_pInner->StretchRect(pSourceSurface, pSourceRect, pDestSurface, pDestRect, Filter);
  }
  HRESULT GetRenderTargetData(IDirect3DSurface9* pRenderTarget, IDirect3DSurface9* pDestSurface) override {
    m_pLog->push_back("GetRenderTargetData");
    return m_pInner->GetRenderTargetData(pRenderTarget, pDestSurface);
  }
  // The index is left out, so binding target 0 and then target 1 gives two equal entries; only
  // their order and number can be tested. Other state the device changes by itself as a result,
  // such as the viewport, gives no entry of its own.
  HRESULT SetRenderTarget(DWORD RenderTargetIndex, IDirect3DSurface9* pRenderTarget) override {
    m_pLog->push_back("SetRenderTarget");
    return m_pInner->SetRenderTarget(RenderTargetIndex, pRenderTarget);
  }
  HRESULT GetRenderTarget(DWORD RenderTargetIndex, IDirect3DSurface9** ppRenderTarget) override {
    m_pLog->push_back("GetRenderTarget");
    return m_pInner->GetRenderTarget(RenderTargetIndex, ppRenderTarget);
  }
  // Null, which unbinds the depth buffer, is forwarded like a surface and logged under the same
  // name.
  HRESULT SetDepthStencilSurface(IDirect3DSurface9* pNewZStencil) override {
    m_pLog->push_back("SetDepthStencilSurface");
    return m_pInner->SetDepthStencilSurface(pNewZStencil);
  }
  HRESULT GetDepthStencilSurface(IDirect3DSurface9** ppZStencilSurface) override {
    m_pLog->push_back("GetDepthStencilSurface");
    return m_pInner->GetDepthStencilSurface(ppZStencilSurface);
  }
  // An entry here means that the caller set the viewport explicitly; it does not come from a
  // change of render target.
  HRESULT SetViewport(const D3DVIEWPORT9* pViewport) override {
    m_pLog->push_back("SetViewport");
    return m_pInner->SetViewport(pViewport);
  }
  HRESULT GetViewport(D3DVIEWPORT9* pViewport) override {
    m_pLog->push_back("GetViewport");
    return m_pInner->GetViewport(pViewport);
  }
  HRESULT SetScissorRect(const RECT* pRect) override {
    m_pLog->push_back("SetScissorRect");
    return m_pInner->SetScissorRect(pRect);
  }
  HRESULT GetScissorRect(RECT* pRect) override {
    m_pLog->push_back("GetScissorRect");
    return m_pInner->GetScissorRect(pRect);
  }
  // Neither the transform slot nor the matrix is logged, so world, view and projection updates
  // look alike.
  HRESULT SetTransform(D3DTRANSFORMSTATETYPE State, const D3DMATRIX* pMatrix) override {
    m_pLog->push_back("SetTransform");
    return m_pInner->SetTransform(State, pMatrix);
  }
  HRESULT GetTransform(D3DTRANSFORMSTATETYPE State, D3DMATRIX* pMatrix) override {
    m_pLog->push_back("GetTransform");
    return m_pInner->GetTransform(State, pMatrix);
  }
  HRESULT SetMaterial(const D3DMATERIAL9* pMaterial) override {
    m_pLog->push_back("SetMaterial");
    return m_pInner->SetMaterial(pMaterial);
  }
  HRESULT GetMaterial(D3DMATERIAL9* pMaterial) override {
    m_pLog->push_back("GetMaterial");
    return m_pInner->GetMaterial(pMaterial);
  }
  HRESULT SetLight(DWORD Index, const D3DLIGHT9* pLight) override {
    m_pLog->push_back("SetLight");
    return m_pInner->SetLight(Index, pLight);
  }
  HRESULT GetLight(DWORD Index, D3DLIGHT9* pLight) override {
    m_pLog->push_back("GetLight");
    return m_pInner->GetLight(Index, pLight);
  }
  HRESULT LightEnable(DWORD Index, BOOL Enable) override {
    m_pLog->push_back("LightEnable");
    return m_pInner->LightEnable(Index, Enable);
  }
  HRESULT GetLightEnable(DWORD Index, BOOL* pEnable) override {
    m_pLog->push_back("GetLightEnable");
    return m_pInner->GetLightEnable(Index, pEnable);
  }
  // The state number is appended in decimal after a colon, without padding: state 7 gives
  // "SetRenderState:7" and state 22 gives "SetRenderState:22". The value is left out, so turning a
  // state on and turning it off give the same entry. A test comparing whole entries must include
  // the number; the bare method name equals none of them.
  HRESULT SetRenderState(D3DRENDERSTATETYPE State, DWORD Value) override {
    m_pLog->push_back(std::string("SetRenderState:") + std::to_string(State));
    return m_pInner->SetRenderState(State, Value);
  }
  // Unlike the setter, this logs no state number, so reads of different states cannot be told
  // apart.
  HRESULT GetRenderState(D3DRENDERSTATETYPE State, DWORD* pValue) override {
    m_pLog->push_back("GetRenderState");
    return m_pInner->GetRenderState(State, pValue);
  }
  // Neither the sampler nor the texture is in the entry. Unbinding with null therefore counts as
  // one more SetTexture, which matters when a test counts entries around a draw.
  HRESULT SetTexture(DWORD Sampler, IDirect3DBaseTexture9* pTexture) override {
    m_pLog->push_back("SetTexture");
    return m_pInner->SetTexture(Sampler, pTexture);
  }
  HRESULT GetTexture(DWORD Sampler, IDirect3DBaseTexture9** ppTexture) override {
    m_pLog->push_back("GetTexture");
    return m_pInner->GetTexture(Sampler, ppTexture);
  }
  // Stage, type and value are all dropped, unlike the number kept for render states; a run of
  // these entries shows only how many stage changes were made and where.
  HRESULT SetTextureStageState(DWORD Stage, D3DTEXTURESTAGESTATETYPE Type, DWORD Value) override {
    m_pLog->push_back("SetTextureStageState");
    return m_pInner->SetTextureStageState(Stage, Type, Value);
  }
  HRESULT GetTextureStageState(DWORD Stage, D3DTEXTURESTAGESTATETYPE Type, DWORD* pValue) override {
    m_pLog->push_back("GetTextureStageState");
    return m_pInner->GetTextureStageState(Stage, Type, pValue);
  }
  // Logged by name alone, in the same way as texture stage states.
  HRESULT SetSamplerState(DWORD Sampler, D3DSAMPLERSTATETYPE Type, DWORD Value) override {
    m_pLog->push_back("SetSamplerState");
    return m_pInner->SetSamplerState(Sampler, Type, Value);
  }
  HRESULT GetSamplerState(DWORD Sampler, D3DSAMPLERSTATETYPE Type, DWORD* pValue) override {
    m_pLog->push_back("GetSamplerState");
    return m_pInner->GetSamplerState(Sampler, Type, pValue);
  }
  HRESULT CreateVertexDeclaration(const D3DVERTEXELEMENT9* pVertexElements,
                                  IDirect3DVertexDeclaration9** ppDecl) override {
    m_pLog->push_back("CreateVertexDeclaration");
    return m_pInner->CreateVertexDeclaration(pVertexElements, ppDecl);
  }
  // Kept apart from SetFVF in the log, so a test can see which of the two ways the renderer used
  // to describe its vertices.
  HRESULT SetVertexDeclaration(IDirect3DVertexDeclaration9* pDecl) override {
    m_pLog->push_back("SetVertexDeclaration");
    return m_pInner->SetVertexDeclaration(pDecl);
  }
  HRESULT GetVertexDeclaration(IDirect3DVertexDeclaration9** ppDecl) override {
    m_pLog->push_back("GetVertexDeclaration");
    return m_pInner->GetVertexDeclaration(ppDecl);
  }
  HRESULT SetFVF(DWORD FVF) override {
    m_pLog->push_back("SetFVF");
    return m_pInner->SetFVF(FVF);
  }
  HRESULT GetFVF(DWORD* pFVF) override {
    m_pLog->push_back("GetFVF");
    return m_pInner->GetFVF(pFVF);
  }
  // Shares its entry name with CreateVertexShaderPrepared, so this name alone does not prove that
  // bytecode was passed.
  HRESULT CreateVertexShader(const DWORD* pFunction, UINT FunctionSize, IDirect3DVertexShader9** ppShader) override {
    m_pLog->push_back("CreateVertexShader");
    return m_pInner->CreateVertexShader(pFunction, FunctionSize, ppShader);
  }
  HRESULT SetVertexShader(IDirect3DVertexShader9* pShader) override {
    m_pLog->push_back("SetVertexShader");
    return m_pInner->SetVertexShader(pShader);
  }
  HRESULT GetVertexShader(IDirect3DVertexShader9** ppShader) override {
    m_pLog->push_back("GetVertexShader");
    return m_pInner->GetVertexShader(ppShader);
  }
  // One entry per call, whatever the number of registers: uploading 4 vectors at once gives one
  // entry, uploading them one by one gives four. The log can thus show whether updates are
  // batched.
  HRESULT SetVertexShaderConstantF(UINT StartRegister, const float* pConstantData, UINT Vector4fCount) override {
    m_pLog->push_back("SetVertexShaderConstantF");
    return m_pInner->SetVertexShaderConstantF(StartRegister, pConstantData, Vector4fCount);
  }
  HRESULT GetVertexShaderConstantF(UINT StartRegister, float* pConstantData, UINT Vector4fCount) override {
    m_pLog->push_back("GetVertexShaderConstantF");
    return m_pInner->GetVertexShaderConstantF(StartRegister, pConstantData, Vector4fCount);
  }
  HRESULT SetVertexShaderConstantI(UINT StartRegister, const int* pConstantData, UINT Vector4iCount) override {
    m_pLog->push_back("SetVertexShaderConstantI");
    return m_pInner->SetVertexShaderConstantI(StartRegister, pConstantData, Vector4iCount);
  }
  HRESULT GetVertexShaderConstantI(UINT StartRegister, int* pConstantData, UINT Vector4iCount) override {
    m_pLog->push_back("GetVertexShaderConstantI");
    return m_pInner->GetVertexShaderConstantI(StartRegister, pConstantData, Vector4iCount);
  }
  HRESULT SetVertexShaderConstantB(UINT StartRegister, const BOOL* pConstantData, UINT BoolCount) override {
    m_pLog->push_back("SetVertexShaderConstantB");
    return m_pInner->SetVertexShaderConstantB(StartRegister, pConstantData, BoolCount);
  }
  HRESULT GetVertexShaderConstantB(UINT StartRegister, BOOL* pConstantData, UINT BoolCount) override {
    m_pLog->push_back("GetVertexShaderConstantB");
    return m_pInner->GetVertexShaderConstantB(StartRegister, pConstantData, BoolCount);
  }
  HRESULT CreatePixelShader(const DWORD* pFunction, UINT FunctionSize, IDirect3DPixelShader9** ppShader) override {
    m_pLog->push_back("CreatePixelShader");
    return m_pInner->CreatePixelShader(pFunction, FunctionSize, ppShader);
  }
  // Logs the plain CreateVertexShader name on purpose of matching: a test expecting a vertex
  // shader creation passes for either route. The forwarded call still goes to the prepared
  // variant, so the shader is built the way the caller asked.
  HRESULT CreateVertexShaderPrepared(const Platform::D3DX::PreparedShader& shader,
                                     IDirect3DVertexShader9** ppShader) override {
    m_pLog->push_back("CreateVertexShader");
    return m_pInner->CreateVertexShaderPrepared(shader, ppShader);
  }
  // Follows the same rule as the vertex variant and appears as CreatePixelShader. Giving it a name
  // of its own would change the logs of tests that compare the whole sequence.
  HRESULT CreatePixelShaderPrepared(const Platform::D3DX::PreparedShader& shader,
                                    IDirect3DPixelShader9** ppShader) override {
    m_pLog->push_back("CreatePixelShader");
    return m_pInner->CreatePixelShaderPrepared(shader, ppShader);
  }
  // Null is forwarded too, so switching back to the fixed pipeline reads like binding a shader.
  HRESULT SetPixelShader(IDirect3DPixelShader9* pShader) override {
    m_pLog->push_back("SetPixelShader");
    return m_pInner->SetPixelShader(pShader);
  }
  HRESULT GetPixelShader(IDirect3DPixelShader9** ppShader) override {
    m_pLog->push_back("GetPixelShader");
    return m_pInner->GetPixelShader(ppShader);
  }
  HRESULT SetPixelShaderConstantF(UINT StartRegister, const float* pConstantData, UINT Vector4fCount) override {
    m_pLog->push_back("SetPixelShaderConstantF");
    return m_pInner->SetPixelShaderConstantF(StartRegister, pConstantData, Vector4fCount);
  }
  HRESULT GetPixelShaderConstantF(UINT StartRegister, float* pConstantData, UINT Vector4fCount) override {
    m_pLog->push_back("GetPixelShaderConstantF");
    return m_pInner->GetPixelShaderConstantF(StartRegister, pConstantData, Vector4fCount);
  }
  HRESULT SetPixelShaderConstantI(UINT StartRegister, const int* pConstantData, UINT Vector4iCount) override {
    m_pLog->push_back("SetPixelShaderConstantI");
    return m_pInner->SetPixelShaderConstantI(StartRegister, pConstantData, Vector4iCount);
  }
  HRESULT GetPixelShaderConstantI(UINT StartRegister, int* pConstantData, UINT Vector4iCount) override {
    m_pLog->push_back("GetPixelShaderConstantI");
    return m_pInner->GetPixelShaderConstantI(StartRegister, pConstantData, Vector4iCount);
  }
  HRESULT SetPixelShaderConstantB(UINT StartRegister, const BOOL* pConstantData, UINT BoolCount) override {
    m_pLog->push_back("SetPixelShaderConstantB");
    return m_pInner->SetPixelShaderConstantB(StartRegister, pConstantData, BoolCount);
  }
  HRESULT GetPixelShaderConstantB(UINT StartRegister, BOOL* pConstantData, UINT BoolCount) override {
    m_pLog->push_back("GetPixelShaderConstantB");
    return m_pInner->GetPixelShaderConstantB(StartRegister, pConstantData, BoolCount);
  }
  // The stream number is not logged; a mesh fed from two streams gives two identical entries.
  HRESULT SetStreamSource(UINT StreamNumber, IDirect3DVertexBuffer9* pStreamData, UINT OffsetInBytes,
                          UINT Stride) override {
    m_pLog->push_back("SetStreamSource");
    return m_pInner->SetStreamSource(StreamNumber, pStreamData, OffsetInBytes, Stride);
  }
  HRESULT GetStreamSource(UINT StreamNumber, IDirect3DVertexBuffer9** ppStreamData, UINT* pOffsetInBytes,
                          UINT* pStride) override {
    m_pLog->push_back("GetStreamSource");
    return m_pInner->GetStreamSource(StreamNumber, ppStreamData, pOffsetInBytes, pStride);
  }
  HRESULT SetStreamSourceFreq(UINT StreamNumber, UINT Setting) override {
    m_pLog->push_back("SetStreamSourceFreq");
    return m_pInner->SetStreamSourceFreq(StreamNumber, Setting);
  }
  HRESULT GetStreamSourceFreq(UINT StreamNumber, UINT* pSetting) override {
    m_pLog->push_back("GetStreamSourceFreq");
    return m_pInner->GetStreamSourceFreq(StreamNumber, pSetting);
  }
  // For an indexed draw this entry should be sought before DrawIndexedPrimitive, as the draw reads
  // the indices bound at that moment.
  HRESULT SetIndices(IDirect3DIndexBuffer9* pIndexData) override {
    m_pLog->push_back("SetIndices");
    return m_pInner->SetIndices(pIndexData);
  }
  HRESULT GetIndices(IDirect3DIndexBuffer9** ppIndexData) override {
    m_pLog->push_back("GetIndices");
    return m_pInner->GetIndices(ppIndexData);
  }
  // The log shows that a draw took place and which state calls came before it. For its size,
  // compare GetDrawnPrimitiveCount before and after.
  HRESULT DrawPrimitive(D3DPRIMITIVETYPE PrimitiveType, UINT StartVertex, UINT PrimitiveCount) override {
    m_pLog->push_back("DrawPrimitive");
    return m_pInner->DrawPrimitive(PrimitiveType, StartVertex, PrimitiveCount);
  }
  // Has a name of its own, so a test looking for draws of both kinds must search for this one and
  // DrawPrimitive.
  HRESULT DrawIndexedPrimitive(D3DPRIMITIVETYPE PrimitiveType, INT BaseVertexIndex, UINT MinVertexIndex,
                               UINT NumVertices, UINT StartIndex, UINT PrimCount) override {
    m_pLog->push_back("DrawIndexedPrimitive");
    return m_pInner->DrawIndexedPrimitive(PrimitiveType, BaseVertexIndex, MinVertexIndex, NumVertices, StartIndex,
                                          PrimCount);
  }
  // From here on the methods forward without an entry. They are extras of this platform layer, not
  // calls of the Direct3D 9 interface, so a test can use them freely without disturbing the
  // recorded order.
  D3D9Backend GetBackend() override { return m_pInner->GetBackend(); }
  // The numbers are kept by the wrapped device, not derived from the log, so emptying the log does
  // not change them.
  UINT64 GetCallCount(D3D9Call call) override { return m_pInner->GetCallCount(call); }
  UINT64 GetFailedCallCount(D3D9Call call) override { return m_pInner->GetFailedCallCount(call); }
  UINT64 GetTotalCallCount() override { return m_pInner->GetTotalCallCount(); }
  UINT64 GetDrawnPrimitiveCount() override { return m_pInner->GetDrawnPrimitiveCount(); }
  UINT64 GetDrawCallCount() override { return m_pInner->GetDrawCallCount(); }
  // Clears the counts only. The log keeps its entries; a test that wants both to start afresh must
  // clear its vector as well.
  void ResetCallCounts() override { m_pInner->ResetCallCounts(); }
  // Leaves no entry itself. What the log shows afterwards is how the renderer reacts, for example
  // its TestCooperativeLevel and Reset calls.
  void InjectDeviceLost(UINT lostReports) override { m_pInner->InjectDeviceLost(lostReports); }

 private:
  // Holds one reference, given up in the last Release. It must not be null, since the methods use
  // it unchecked.
  IDirect3DDevice9* m_pInner;
  // Not owned. Devices made by the same RecordingDirect3D share this vector, so their entries mix
  // in one sequence. Appending takes no lock, so recorded calls must not overlap on different
  // threads.
  std::vector<std::string>* m_pLog;
  // Starts at 1 for whoever created the wrapper, so no AddRef is needed after construction. It is
  // a plain integer and must not be changed from two threads at once.
  ULONG m_uRef = 1;
};

// Hands out recording devices over a real Direct3D object.
class RecordingDirect3D : public IDirect3D9 {
 public:
  // Takes over a reference to inner, as the device wrapper does, and borrows the log that it
  // passes on to the devices it creates.
  RecordingDirect3D(IDirect3D9* inner, std::vector<std::string>* log) : m_pInner(inner), m_pLog(log) {}
  ULONG AddRef() override { return ++m_uRef; }
  // Works like the device's Release. Devices created here keep no pointer back to this object, so
  // they may outlive it, though not the log.
  ULONG Release() override {
    if (--m_uRef) return m_uRef;
    m_pInner->Release();
    delete this;
    return 0;
  }
  // Adapter queries are forwarded without entries, so the log holds only what happens on devices.
  UINT GetAdapterCount() override { return m_pInner->GetAdapterCount(); }
  HRESULT GetAdapterIdentifier(UINT Adapter, DWORD Flags, D3DADAPTER_IDENTIFIER9* pIdentifier) override {
    return m_pInner->GetAdapterIdentifier(Adapter, Flags, pIdentifier);
  }
  // Not recorded, so a GetDeviceCaps entry in the log can only come from the method of that name
  // on a device.
  HRESULT GetDeviceCaps(UINT Adapter, D3DDEVTYPE DeviceType, D3DCAPS9* pCaps) override {
    return m_pInner->GetDeviceCaps(Adapter, DeviceType, pCaps);
  }
  HRESULT CheckDeviceFormat(UINT Adapter, D3DDEVTYPE DeviceType, D3DFORMAT AdapterFormat, DWORD Usage,
                            D3DRESOURCETYPE RType, D3DFORMAT CheckFormat) override {
    return m_pInner->CheckDeviceFormat(Adapter, DeviceType, AdapterFormat, Usage, RType, CheckFormat);
  }
  HRESULT CheckDeviceMultiSampleType(UINT Adapter, D3DDEVTYPE DeviceType, D3DFORMAT SurfaceFormat, BOOL Windowed,
                                     D3DMULTISAMPLE_TYPE MultiSampleType, DWORD* pQualityLevels) override {
    return m_pInner->CheckDeviceMultiSampleType(Adapter, DeviceType, SurfaceFormat, Windowed, MultiSampleType,
                                                pQualityLevels);
  }
  // Creates the device through the wrapped object and returns it inside a recorder. The creation
  // itself is not logged. The new device's reference passes to the wrapper, which starts with a
  // count of 1, so one Release by the caller frees both. The output pointer is written in either
  // case and must not be null.
  HRESULT CreateDevice(UINT Adapter, D3DDEVTYPE DeviceType, HANDLE hFocusWindow, DWORD BehaviorFlags,
                       D3DPRESENT_PARAMETERS* pPresentationParameters,
                       IDirect3DDevice9** ppReturnedDeviceInterface) override {
    // The unwrapped device goes into a local first, so the caller's pointer never holds one that
    // is not recorded.
    IDirect3DDevice9* device = nullptr;
    HRESULT hr =
        m_pInner->CreateDevice(Adapter, DeviceType, hFocusWindow, BehaviorFlags, pPresentationParameters, &device);
    *ppReturnedDeviceInterface = SUCCEEDED(hr) ? new RecordingDevice(device, m_pLog) : nullptr;
    // The original result is kept, so the caller can tell the reason for a failure from the code
    // while its pointer is null.
    return hr;
  }
  D3D9Backend GetBackend() override { return m_pInner->GetBackend(); }

 private:
  // Owned through one reference, which is separate from those held by the devices created here.
  IDirect3D9* m_pInner;
  // Handed to each created device, so a renderer that makes a second device continues the same
  // sequence.
  std::vector<std::string>* m_pLog;
  ULONG m_uRef = 1;
};

}  // namespace CorvaneTest
