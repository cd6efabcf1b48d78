// The demo rig: a small Cal3D character (three bones, one mesh, an idle and
// a walk animation) written with Cal3D's own saver, with its description file.
#pragma once
#include <string>

// Writes folder/models/rig/: rig.csf, rig.cmf, idle.caf, walk.caf and rig.txt.
bool WriteDemoRig(const std::string& folder);
