/*
 * Keeps the current file provider in an atomic pointer, null until one is set.
 */
#include "engine/foundation/FileAccess.h"

#include <atomic>

namespace Corvane {

namespace {
std::atomic<IFileAccess*> s_pFileAccess{nullptr};
}

IFileAccess* GetFileAccess() { return s_pFileAccess.load(); }
void SetFileAccess(IFileAccess* access) { s_pFileAccess.store(access); }

}  // namespace Corvane
