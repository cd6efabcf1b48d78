// The demo rig: a small Cal3D character (three bones, one mesh, an idle and
// a walk animation) written with Cal3D's own saver, with its description file.
#pragma once
#include <string>

// Writes folder/models/rig/: rig.csf, rig.cmf, idle.caf, walk.caf and rig.txt.
bool WriteDemoRig(const std::string& folder);
// Writes folder/models/creature/<name>.csf, .cmf, _idle.caf, _walk.caf and .txt:
// a creature rig (legs, arms, bones "Bip01 Spine1", "grip_r", "Bip01 L Hand")
// of the given size (1 is 1.8 units tall).
bool WriteDemoCreature(const std::string& folder, const std::string& name, float scale);
// Writes folder/models/pickup_box_1/ (data names are lower case): the pick-up box's skinned model
// (pickup_box.csf, .cmf, _appear.caf and .txt, the appearing animation first).
bool WriteDemoPickupBox(const std::string& folder);
// Writes folder/models/weapons/ak47.csf, .cmf and .txt: a rifle of five boxes
// on one bone, held at the origin, the muzzle along +y (z up).
bool WriteDemoRifle(const std::string& folder);
