// The demo's map objects: <folder>/models/barrel.obj, crate_parts.obj and floor_grid.obj (also
// the pick-up box's models/pickup_box_1/pickup_box_destroy.obj),
// meshes whose parts are separate objects (sub-meshes) that break apart, and
// <folder>/scenes/demo/road.path, the points of the demo mission's path "road".
#pragma once
#include <string>

// A barrel 1.2 high of two rings of four staves; each stave is a sub-mesh.
std::string DemoBarrelObj();
// A crate 1 on a side cut into eight blocks (one sub-mesh each).
std::string DemoCratePartsObj();
// A flat floor 12 on a side of 40 x 40 cells, facing up.
std::string DemoFloorGridObj();
// A spot light's cone: the apex at the origin, a rim of radius 0.5 at y = 1.
std::string DemoSpotConeObj();
// The binary path file: version 1, the point count, the points.
std::string DemoRoadPath();
bool WriteDemoMapObjects(const std::string& folder);
