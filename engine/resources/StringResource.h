// A resource holding one text, its "Value", as set from a resource list or a
// script. Filed under the user data manager.
#pragma once
#include "engine/foundation/String.h"
#include "engine/resources/Resource.h"
#include "engine/resources/ResourceInstance.h"

namespace Corvane {

class StringResource : public Resource {
  CV_CLASS(StringResource, Resource)
  CV_TYPE_NAME("StringResource")
  CV_MASTER(StringResource)

 public:
  const char* GetClassName() const override { return "StringResource"; }
  void RegisterProperties(const char* typeName) override;
  // Files the instance class under this master.
  void onCreate() override;
  const char* GetInstanceTypeName() const override { return "StringResourceInstance"; }

  const String& GetValue() const { return m_Value; }

 private:
  String m_Value;
};

class StringResourceInstance : public ResourceInstance {
  CV_CLASS(StringResourceInstance, ResourceInstance)
  CV_TYPE_NAME("StringResourceInstance")
  CV_MASTER(StringResourceInstance)

 public:
  const char* GetClassName() const override { return "StringResourceInstance"; }
};

}  // namespace Corvane
