// The demo fonts: free fonts Debian ships (fonts-dejavu-core) copied into the
// data folder under the names the resource list uses, with their licence.
#pragma once
#include <string>

bool WriteDemoFonts(const std::string& folder);
