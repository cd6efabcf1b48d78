// What the foundation needs of the file system, which lives above it: reading
// a file of the data folder whole and writing one. The file system registers
// itself as the provider when it is created.
#pragma once
#include <string>

#include "engine/foundation/ServiceSlot.h"

namespace Corvane {

class IFileAccess {
 public:
  virtual ~IFileAccess() = default;
  // Reads the named file (data-folder name: looked up on disk, then in the
  // archives) whole into out. False, with the reason logged, when it cannot.
  virtual bool ReadWholeFile(const char* name, std::string& out) = 0;
  // Writes data to the named file below the data folder (or to a fixed name
  // the caller is allowed outside it), replacing it safely. False on failure.
  virtual bool WriteWholeFile(const char* name, const std::string& data) = 0;
};

inline IFileAccess* GetFileAccess() { return ServiceSlot<IFileAccess>::Get(); }
inline void SetFileAccess(IFileAccess* access) { ServiceSlot<IFileAccess>::Set(access); }

}  // namespace Corvane
