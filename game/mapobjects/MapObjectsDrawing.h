// The map objects' side of the level map's drawing: roads and ground meshes.
#pragma once

namespace MapObjectsDrawing {

// Makes the roads and ground meshes the level map's drawing.
void Install();
void Uninstall();

}  // namespace MapObjectsDrawing
