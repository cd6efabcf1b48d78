// Helpers of the Direct3D 9 layer tests: a reference holder, a message
// capture and HLSL compilation through the layer's compiler.
#pragma once
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/d3d9/D3D9.h"
#include "platform/d3dx/ShaderCompiler.h"

namespace D3D9Test {

using namespace Platform::D3D9;

// Releases the held object when it goes.
template <class T>
class Ref {
public:
    Ref() = default;
    // Takes over the caller's reference without adding one, so a pointer that is only borrowed
    // must not be passed here.
    explicit Ref(T* object) : m_p(object) {}
    ~Ref() { Reset(); }
    Ref(const Ref&) = delete;
    Ref& operator=(const Ref&) = delete;
    // The reference moves without AddRef or Release; the source becomes null so that it is
    // released once.
    Ref(Ref&& other) noexcept : m_p(other.m_p) { other.m_p = nullptr; }
    // Without the self check, Reset would release the object and the null pointer would then be
    // copied back.
    Ref& operator=(Ref&& other) noexcept {
        if (this != &other) {
            Reset();
            m_p = other.m_p;
            other.m_p = nullptr;
        }
        return *this;
    }
    T* Get() const { return m_p; }
    T* operator->() const { return m_p; }
    explicit operator bool() const { return m_p != nullptr; }
    // For creation calls that write a new pointer: the old object is released first, as
    // overwriting it would leak its reference.
    T** Out() {
        Reset();
        return &m_p;
    }
    void Reset() {
        if (m_p) m_p->Release();
        m_p = nullptr;
    }
    // Gives the reference to the caller, who must release it.
    T* Detach() {
        T* p = m_p;
        m_p = nullptr;
        return p;
    }

private:
    T* m_p = nullptr;
};

// Collects the layer's messages while it lives.
class LogCapture {
public:
    LogCapture() { SetLogCallback(&LogCapture::Receive, this); }
    ~LogCapture() { SetLogCallback(nullptr, nullptr); }
    // The callback holds this object's address, so a copy would not receive messages yet would
    // unregister the callback when destroyed.
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    bool Contains(const char* text) const {
        for (const std::string& line : m_vLines)
            if (line.find(text) != std::string::npos) return true;
        return false;
    }
    size_t Errors() const { return m_uErrors; }
    void Clear() {
        m_vLines.clear();
        m_uErrors = 0;
    }
    const std::vector<std::string>& Lines() const { return m_vLines; }
    std::string All() const {
        std::string all;
        for (const std::string& line : m_vLines) all += line + "\n";
        return all;
    }

private:
    // Static because the callback is a plain function pointer; user brings back the this pointer
    // given at registration. The text is copied into a string.
    static void Receive(D3D9LogLevel level, const char* message, void* user) {
        auto* self = static_cast<LogCapture*>(user);
        self->m_vLines.emplace_back(message);
        if (level == D3D9LogLevel::Error) ++self->m_uErrors;
    }
    std::vector<std::string> m_vLines;
    size_t m_uErrors = 0;
};

// A compile error is recorded as a test failure but does not stop the caller, who gets whatever
// the compiler left in the vector.
inline std::vector<uint32_t> CompileHLSL(const char* source, const char* profile) {
    std::vector<uint32_t> code;
    std::string messages;
    if (!Platform::D3DX::CompileShader(source, std::strlen(source), nullptr, "main", profile, code, messages))
        ADD_FAILURE() << "HLSL did not compile (" << profile << "): " << messages;
    return code;
}

// Fields not set here stay zero, so there is no automatic depth buffer: tests of depth or stencil
// attach a surface of their own. Immediate presentation avoids waiting for the display's refresh.
inline D3DPRESENT_PARAMETERS OffscreenParameters(UINT width, UINT height) {
    D3DPRESENT_PARAMETERS params{};
    params.BackBufferWidth = width;
    params.BackBufferHeight = height;
    params.BackBufferFormat = D3DFMT_X8R8G8B8;
    params.BackBufferCount = 2;
    params.SwapEffect = D3DSWAPEFFECT_DISCARD;
    params.Windowed = TRUE;
    params.PresentationInterval = D3DPRESENT_INTERVAL_IMMEDIATE;
    return params;
}

constexpr DWORD CREATE_FLAGS =
    D3DCREATE_DISABLE_DRIVER_MANAGEMENT | D3DCREATE_HARDWARE_VERTEXPROCESSING | D3DCREATE_MULTITHREADED;

}  // namespace D3D9Test
