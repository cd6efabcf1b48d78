// The engine's shut-down leaves reference counting off; the other tests of
// this binary count references of plain nodes.
#pragma once
#include "engine/foundation/Plugins.h"

struct RestoreLifetimes {
  ~RestoreLifetimes() {
    Corvane::SetLifetimeOperations(true);
    Corvane::SetLivenessChecks(false);
  }
};
