// The demo's map objects: <folder>/models/barrel.obj and crate_parts.obj (also
// the pick-up box's models/pickup_box_1/pickup_box_destroy.obj),
// meshes whose parts are separate objects (sub-meshes) that break apart, and
// <folder>/scenes/demo/road.path, the points of the demo mission's path "road".
#pragma once
#include <string>

// A barrel 1.2 high of two rings of four staves; each stave is a sub-mesh.
std::string DemoBarrelObj();
// A crate 1 on a side cut into eight blocks (one sub-mesh each).
std::string DemoCratePartsObj();
// The binary path file: version 1, the point count, the points.
std::string DemoRoadPath();
bool WriteDemoMapObjects(const std::string& folder);
