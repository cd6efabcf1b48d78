// The GPU particle clouds ("internal/ShaderParticleDX/VS" and ".../PS"): the
// whole life of each particle comes from its quad's random value (the vertex
// colour), the cloud's settings (c20 to c29) and the instance's running time.
// Vertex defines: BILLBOARD_Y. Pixel defines: TEXTURE.

#ifdef _VERTEX_SHADER
float4 spUV : register(c20);                  // UVOffset, UVScale
float4 spSpeed : register(c21);               // Speed, LifeTime
float4 spAcceleration : register(c22);        // Acceleration, RotSpeed
float4 spCreationRange : register(c23);       // CreationRange, instance time
float4 spStartColor : register(c24);
float4 spEndColor : register(c25);
float4 spColorRandom : register(c26);
float4 spSpeedRandom : register(c27);         // SpeedRandom, start size
float4 spAccelerationRandom : register(c28);  // AccelerationRandom, end size
float4 spRotation : register(c29);            // RotSpeedRand

struct CloudVaryings
{
    float4 Position : POSITION;
    float4 Color : COLOR0;
    float2 uv : TEXCOORD0;
};

#define CLOUD_E 0.001

// A per-particle value in [-range, range) from a mixing sum.
float3 Spread(float3 sums, float3 range)
{
    return fmod(sums, 2 * range + CLOUD_E) - range;
}

CloudVaryings main(VertexInput In)
{
    CloudVaryings Out;
    float4 c = float4(0, 0, 0, 0);
    float2 corner = float2(0, 0);
#ifdef _COLOR
    c = In.Color;
#endif
#ifdef _UV0
    corner = In.uv0;
#endif
    float t0 = dot(c, float4(1, 255, 512, 1024));
    float t1 = dot(c, float4(255, 512, 1024, 1));
    float t2 = dot(c, float4(512, 1024, 1, 255));
    float3 speedSums = float3(dot(c, float4(871, 458, 917, 156)), dot(c, float4(434, 254, 882, 452)),
                              dot(c, float4(241, 784, 564, 745)));
    float3 accelerationSums = float3(dot(c, float4(34, 456, 865, 785)), dot(c, float4(47, 875, 278, 548)),
                                     dot(c, float4(845, 211, 654, 315)));
    float4 colourSums = float4(dot(c, float4(2312, 23, 44, 324)), dot(c, float4(543, 3875, 768, 442)),
                               dot(c, float4(324, 231, 331, 3345)), dot(c, float4(321, 44, 656, 234)));

    float life = spSpeed.w;
    float period = life + CLOUD_E;
    float time = fmod(spCreationRange.w + fmod(t0 * t1 + t2, period), period);
    float i = saturate(time / max(life, CLOUD_E));

    float3 speed = spSpeed.xyz + Spread(speedSums, spSpeedRandom.xyz);
    float3 acceleration = spAcceleration.xyz + Spread(accelerationSums, spAccelerationRandom.xyz);
    float size = lerp(spSpeedRandom.w, spAccelerationRandom.w, i);
    float4 colour = lerp(spStartColor, spEndColor, i) + fmod(colourSums, 2 * spColorRandom + CLOUD_E) - spColorRandom;

    float3 origin = Spread(float3(t0 + t1 * t2, t1 + t1 * t0, t2 + t0 * t1), spCreationRange.xyz);
    // The acceleration term grows with the time cubed, so clouds gather speed late in their life.
    float3 position = origin + time * speed + 0.5 * time * time * time * acceleration;
    float4 world = transform(objWorld, float4(position, 1));
    float2 offset = (2 * corner - 1) * size;
#ifdef _BILLBOARD_Y
    float3 toParticle = world.xyz - camPos.xyz;
    float3 side = cross(float3(0, 1, 0), toParticle);
    side = dot(side, side) > 1e-8 ? normalize(side) : float3(1, 0, 0);
    world.xyz += side * offset.x + float3(0, 1, 0) * offset.y;
    float4 view = transform(camView, world);
#else
    float4 view = transform(camView, world);
    view.xy += offset;
#endif
    Out.Position = transform(camProjection, view);
    Out.Color = colour;
    Out.uv = (corner + spUV.xy) * spUV.zw;
    return Out;
}
#endif

#ifdef _PIXEL_SHADER
SAMPLER_2D(CloudTexture, 0);

struct CloudPixelInput
{
    float4 Color : COLOR0;
    float2 uv : TEXCOORD0;
};

float4 main(CloudPixelInput In) : OUTCOLOR
{
    float4 color = In.Color;
#ifdef _TEXTURE
    color *= Sample2D(CloudTexture, In.uv);
#endif
    return color;
}
#endif
