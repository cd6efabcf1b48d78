// The basic shaders ("internal/basicVS", "internal/basicPS"): unlit colour
// times an optional texture, for 2D, GUI and simple geometry.
// Vertex defines: PRETRANSFORMED. Pixel defines: TEXTURE, ALPHA_TEST, FOG, VERTICAL_FOG.

#ifdef _VERTEX_SHADER
struct BasicVaryings
{
    float4 Position : POSITION;
    float4 Color : COLOR0;
    float2 uv : TEXCOORD0;
    float3 World : TEXCOORD1;
    float3 View : TEXCOORD2;
};

float4 matUV : register(c44);        // xy offset, zw scale
float4 matDiffuse : register(c45);

BasicVaryings main(VertexInput In)
{
    BasicVaryings Out;
    float4 pos = float4(In.Position, 1);
#ifdef _SKIN
    float3 skinned = SkinMat(In.Indices.x, pos, In.Weights.x) + SkinMat(In.Indices.y, pos, In.Weights.y) +
                     SkinMat(In.Indices.z, pos, In.Weights.z) + SkinMat(In.Indices.w, pos, In.Weights.w);
    pos = float4(skinned, 1);
#endif
    float4 world = transform(objWorld, pos);
#ifdef _SECONDARY_1XFLOAT1
    int bone = (int)In.Secondary1;
    world = float4(dot(world, SkinningMatrix[3 * bone + 0]), dot(world, SkinningMatrix[3 * bone + 1]),
                   dot(world, SkinningMatrix[3 * bone + 2]), 1);
#endif
#ifdef _SECONDARY_4XFLOAT4
    float4x4 instance = float4x4(In.Secondary1, In.Secondary2, In.Secondary3, In.Secondary4);
    world = transform(instance, world);
#endif
    float4 view = transform(camView, world);
#ifdef _PRETRANSFORMED
    Out.Position = pos;
#else
    Out.Position = transform(camProjection, view);
#endif
    Out.Color = matDiffuse;
#ifdef _COLOR
    Out.Color *= In.Color;
#endif
#ifdef _UV0
    Out.uv = (In.uv0 + matUV.xy) * matUV.zw;
#else
    Out.uv = float2(0, 0);
#endif
    Out.World = world.xyz;
    Out.View = view.xyz;
    return Out;
}
#endif

#ifdef _PIXEL_SHADER
SAMPLER_2D(TexDiffuse, 0);

struct BasicPixelInput
{
    float4 Color : COLOR0;
    float2 uv : TEXCOORD0;
    float3 World : TEXCOORD1;
    float3 View : TEXCOORD2;
};

float4 main(BasicPixelInput In) : OUTCOLOR
{
    float4 color = In.Color;
#ifdef _TEXTURE
    color *= Sample2D(TexDiffuse, In.uv);
#endif
#ifdef _ALPHA_TEST
    if (color.a < 0.8)
        discard;
#endif
#ifdef NO_COLOUR_PASS
    return NoColourPassOutput(In.View.z, In.World);
#else
    color.rgb = ApplyFog(In.World, color.rgb);
    return color;
#endif
}
#endif
