// The map objects' services for the libraries below them, installed at start-up.
#pragma once

namespace MapObjectsServices {

// The ground marks of characters (idempotent).
void Install();

}  // namespace MapObjectsServices
