/*
 * Exposes the string of a resource as the property "Value" and, on creation, registers
 * StringResourceInstance as its instance plugin.
 */
#include "engine/resources/StringResource.h"

#include "engine/foundation/Registration.h"

namespace Corvane {

void StringResource::RegisterProperties(const char* typeName) {
  Resource::RegisterProperties(typeName);
  RegisterProperty(typeName, PropertyInfo(PT_STRING, "Value", CV_OFFSET(m_Value), 1));
}

void StringResource::onCreate() { RegisterPlugin<StringResourceInstance>(this); }

}  // namespace Corvane
