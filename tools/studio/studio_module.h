// What the studio module shares with its tests.
#pragma once
#include <cstddef>
#include <cstdint>

// The page's test mode reports the frame's Fnv1a64Pixels, as `fluxpaint render --hash` prints it.
#include "fnv1a.h"
