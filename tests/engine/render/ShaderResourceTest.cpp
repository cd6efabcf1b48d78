// The abstract shader resource: it binds and compiles nothing, keeps a text
// only without a file, and answers its script method.
#include <gtest/gtest.h>

#include "engine/render/Shader.h"

namespace CorvaneTest {
namespace {

using namespace Corvane;

TEST(ShaderResource, TheAbstractShaderKeepsATextOnlyWithoutAFile) {
  Shader* shader = new Shader();
  shader->Init();
  shader->SetSourceText("float4 main() : COLOR0 { return 1; }");
  EXPECT_TRUE(shader->HasSourceText());
  shader->SetSourceText(nullptr);
  EXPECT_FALSE(shader->HasSourceText());
  shader->SetFile("somewhere");
  shader->SetSourceText("text");
  EXPECT_FALSE(shader->HasSourceText());
  EXPECT_TRUE(shader->Bind(ShaderKey(), nullptr));
  EXPECT_FALSE(shader->RequestVariant(ShaderKey(), nullptr, nullptr));
  Variant result;
  EXPECT_EQ(&result, shader->RefreshFN(&result, 0, nullptr));
  EXPECT_EQ(0, result.ToInt());
  shader->Delete();
}

}  // namespace
}  // namespace CorvaneTest
