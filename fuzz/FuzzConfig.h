// The configuration in a tree of its own (the XML interface and the
// configuration object, filed as the program files them), for the config
// reader's fuzz target and its seed maker. The per-user folder is a private
// temporary one, removed at exit.
#pragma once
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "FuzzTemp.h"
#include "engine/foundation/Log.h"
#include "engine/foundation/Plugins.h"
#include "engine/foundation/Reflection.h"
#include "engine/foundation/Registration.h"
#include "engine/foundation/XML.h"
#include "game/app/Config.h"

namespace FuzzConfig {

// Made once; answers the configuration object.
inline Config* Prepare() {
  static Config* config = nullptr;
  if (config) return config;
  Corvane::SetLogThreshold(1000);
  setenv("XDG_CONFIG_HOME", FuzzTemp::MakeFolder("wyx-fuzz-config").c_str(), 1);
  Corvane::Plugins* root = new Corvane::Plugins();
  Corvane::RegisterPlugin<Corvane::IXML>(root)->Init();
  config = Corvane::RegisterPlugin<Config>(root);
  Corvane::BuildTypeMatrix();
  config->Init();
  return config;
}

}  // namespace FuzzConfig
