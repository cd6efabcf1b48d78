// The format table's depth-bias steps.
#include <gtest/gtest.h>

#ifndef GL_GLEXT_PROTOTYPES
#define GL_GLEXT_PROTOTYPES 1
#endif
#include <GL/glcorearb.h>

#include "platform/d3d9/Formats.h"

namespace D3D9Test {
namespace {

using namespace Platform::D3D9;

// One step of each depth format's storage: GL counts its polygon offset in them.
TEST(D3D9Formats, DepthBiasStepsFollowTheStoredDepthBits) {
    struct Case {
        D3DFORMAT format;
        double steps;
    } cases[] = {
        {D3DFMT_D16, 65535.0},
        {D3DFMT_D24X8, 16777215.0},
        {D3DFMT_D24S8, 16777215.0},
        {D3DFMT_D32, 4294967295.0},
    };
    for (const Case& c : cases) {
        const FormatInfo* info = FindFormat(c.format);
        ASSERT_NE(nullptr, info) << c.format;
        EXPECT_DOUBLE_EQ(float(c.steps), DepthBiasSteps(info->glInternal)) << info->name;
    }
    // Float depth has no fixed steps, and without a depth buffer there are none: 24-bit steps.
    EXPECT_DOUBLE_EQ(16777215.0f, DepthBiasSteps(GL_DEPTH_COMPONENT32F));
    EXPECT_DOUBLE_EQ(16777215.0f, DepthBiasSteps(0));
}

}  // namespace
}  // namespace D3D9Test
