// Common header: put in front of every shader text before it is compiled.
// Each text holds both stages; _VERTEX_SHADER or _PIXEL_SHADER selects one,
// the permutation key adds "_" + each element, define and pass name.

#ifdef _VERTEX_SHADER
struct VertexInput
{
#ifdef _POSITION
    float3 Position : POSITION;
#endif
#ifdef _NORMAL
    float3 Normal : NORMAL;
#endif
#ifdef _TANGENT
    float4 Tangent : TANGENT;   // w: handedness
#endif
#ifdef _COLOR
    float4 Color : COLOR0;
#endif
#ifdef _COLOR2
    float4 Color2 : COLOR1;
#endif
#ifdef _UV0
    float2 uv0 : TEXCOORD0;
#endif
#ifdef _UV1
    float2 uv1 : TEXCOORD1;
#endif
#ifdef _UV2
    float2 uv2 : TEXCOORD2;
#endif
#ifdef _UV3
    float2 uv3 : TEXCOORD3;
#endif
#ifdef _SKIN
    float4 Indices : INDICES;
    float4 Weights : WEIGHTS;
#endif
#ifdef _SECONDARY_1XFLOAT1
    float Secondary1 : TEXCOORD3;
#endif
#ifdef _SECONDARY_1XFLOAT4
    float4 Secondary1 : TEXCOORD3;
#endif
#if defined(_SECONDARY_2XFLOAT4) || defined(_SECONDARY_3XFLOAT4) || defined(_SECONDARY_4XFLOAT4)
    float4 Secondary1 : TEXCOORD3;
    float4 Secondary2 : TEXCOORD4;
#endif
#if defined(_SECONDARY_3XFLOAT4) || defined(_SECONDARY_4XFLOAT4)
    float4 Secondary3 : TEXCOORD5;
#endif
#ifdef _SECONDARY_4XFLOAT4
    float4 Secondary4 : TEXCOORD6;
#endif
};
#endif

// Renderer constants (filled by the renderer every frame).
#ifdef _DX9
float4 rendererData : register(c0);      // x time (s), y far plane, zw half texel
float4 fogOptions : register(c1);        // start, end, vertical start, vertical end
float4 fogColor : register(c2);
float4 verticalFogColor : register(c3);
float4 camPos : register(c4);
#ifdef _VERTEX_SHADER
float4x4 camView : register(c5);
float4x4 camProjection : register(c9);
float4x4 objWorld : register(c13);
float4 SkinningMatrix[144] : register(c111);   // three rows per bone, 48 bones
#endif
#endif

#define gTime rendererData.x
#define gFarPlane rendererData.y
#ifdef _DX9
#define gHalfTexelOffset rendererData.zw
#else
#define gHalfTexelOffset float2(0, 0)
#endif

#define OUTPOSITION POSITION
#define OUTCOLOR COLOR0

// Samplers and sampling.
#define SAMPLER_2D(n, i) sampler2D n : register(s##i)
#define SAMPLER_3D(n, i) sampler3D n : register(s##i)
#define SAMPLER_CUBE(n, i) samplerCUBE n : register(s##i)
#define SAMPLER_CUBE_SHADOW(n, i) samplerCUBE n : register(s##i)
#ifdef _NO_HW_SHADOWMAPS
#define SAMPLER_2D_SHADOW(n, i) sampler2D n : register(s##i)
#define Sample2DShadow(s, c) (tex2Dproj(s, c).r >= (c).z / (c).w ? 1.0 : 0.0)
#else
#define SAMPLER_2D_SHADOW(n, i) Texture2D n##_tex : register(t##i); SamplerComparisonState n : register(s##i)
#define Sample2DShadow(s, c) s##_tex.SampleCmpLevelZero(s, (c).xy / (c).w, (c).z / (c).w)
#endif
#define Sample2D(s, uv) tex2D(s, uv)
#define Sample2DProj(s, uv) tex2Dproj(s, uv)
#define Sample3D(s, uv) tex3D(s, uv)
#define SampleCube(s, v) texCUBE(s, v)
#define SampleCubeShadow(s, v, range) (texCUBE(s, v).r >= length((v) / (range)) - 0.0001 ? 1.0 : 0.0)
#define CENTROID(semantic) semantic##_centroid

#ifdef _VERTEX_SHADER
#define SkinMat(bone, p, w) (float3(dot(p, SkinningMatrix[3 * (bone) + 0]), dot(p, SkinningMatrix[3 * (bone) + 1]), dot(p, SkinningMatrix[3 * (bone) + 2])) * (w))
#endif

#ifdef _PS3
#define transform(m, v) mul(v, m)
#else
#define transform(m, v) mul(m, v)
#endif

// Lights: Color.w of a point or spot light is its range, Dir.w of a spot light its cone cosine.
struct s_light { float4 Pos; float4 Dir; float4 Color; };
struct s_pointFill { float4 Pos; float4 Color; };

float3 ApplyFog(float3 worldPos, float3 color)
{
#ifdef _VERTICAL_FOG
    color = lerp(color, verticalFogColor.xyz, saturate((fogOptions.w - worldPos.y) / (fogOptions.w - fogOptions.z)));
#endif
#ifdef _FOG
    float d = length(worldPos - camPos.xyz);
    color = lerp(color, fogColor.xyz, saturate(1 - (fogOptions.y - d) / (fogOptions.y - fogOptions.x)));
#endif
    return color;
}

// Passes that draw no colour (colour-write modes 0, 2 and 3): the pixel shader
// writes what the pass keeps instead. Depth passes keep the view depth, or the
// distance to the eye, over the far plane in red; the scene's colour-and-depth
// target is read back with SampleSceneDepth.
#if defined(_COLOR_WRITE_DISABLED) || defined(_DEPTH_AS_RED) || defined(_VIEW_LENGTH_AS_RED)
#define NO_COLOUR_PASS
#endif

float4 NoColourPassOutput(float viewDepth, float3 worldPos)
{
#if defined(_DEPTH_AS_RED)
    return float4(viewDepth / gFarPlane, 0, 0, 1);
#elif defined(_VIEW_LENGTH_AS_RED)
    return float4(length((worldPos - camPos.xyz) / gFarPlane), 0, 0, 1);
#else
    return float4(0, 0, 0, 1);
#endif
}

// The view depth a depth pass left in red at a screen position.
#define SampleSceneDepth(s, uv) (Sample2D(s, uv).r * gFarPlane)

float LightAttenuation(float distance, float range)
{
    return 1 - min(distance / range, 1);
}

void DirectionalLight(float3 N, float3 E, float power, s_light light, inout float3 diffuse, inout float3 specular)
{
    diffuse += max(0, dot(N, -light.Dir.xyz)) * light.Color.xyz;
    specular += pow(max(0, dot(N, normalize(E - light.Dir.xyz))), power) * light.Color.xyz;
}

void PointLight(float3 P, float3 N, float3 E, float power, s_light light, inout float3 diffuse, inout float3 specular)
{
    float3 toP = P - light.Pos.xyz;
    float distance = length(toP);
    float3 L = toP / max(distance, 0.0001);
    float attenuation = LightAttenuation(distance, light.Color.w);
    diffuse += max(0, dot(N, -L)) * light.Color.xyz * attenuation;
    specular += pow(max(0, dot(N, normalize(E - L))), power) * light.Color.xyz * attenuation;
}

void PointFillLight(float3 P, float3 N, s_pointFill fill, inout float3 diffuse)
{
    float3 toP = P - fill.Pos.xyz;
    float distance = length(toP);
    diffuse += max(0, dot(N, -toP / max(distance, 0.0001))) * fill.Color.xyz * LightAttenuation(distance, fill.Color.w);
}

void SpotLight(float3 P, float3 N, s_light light, inout float3 diffuse)
{
    float3 toP = P - light.Pos.xyz;
    float distance = length(toP);
    float3 L = toP / max(distance, 0.0001);
    if (dot(L, light.Dir.xyz) > light.Dir.w)
        diffuse += max(0, dot(N, -L)) * light.Color.xyz * LightAttenuation(distance, light.Color.w);
}

// Projected texture coordinates of a light: clip space to texture space.
void LightDirTexCoords(float4x4 m, float3 P, out float4 result)
{
    result = transform(m, float4(P, 1));
    result.x = result.x * 0.5 + result.w * 0.5;
    result.y = -result.y * 0.5 + result.w * 0.5;
}
#define LightSpotTexCoords LightDirTexCoords
#line 0
