// The engine for the fuzz targets that read data files: a private copy of the
// demo data as the data root, and the run of the engine with the file system, the
// resource managers, the template manager and the scene manager filed as the
// program files them (no renderer, scripts or loading threads).
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

namespace FuzzEngine {

// Quiets the log and copies the demo data into a fresh data root (once).
void Prepare();
// Writes a file under the data root (a data name such as "scenes/x.scene").
void WriteDataFile(const std::string& name, const uint8_t* data, size_t size);
// Runs frames frames of one engine kept running for the whole process
// (started at the first call, on a thread of its own): onFrame runs after each
// of them, numbered from 1, and the call returns when they have run.
void RunInWorld(int frames, void (*onFrame)(uint64_t frame));

}  // namespace FuzzEngine
