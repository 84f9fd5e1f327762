// Scene files: sprite lists, colours and records that fill the engine's world.
#pragma once
#include <platform/export.h>

STAGEWIRE_API unsigned long ClearScene();
STAGEWIRE_API unsigned long MergeScene(char* file);
STAGEWIRE_API unsigned long LoadScene(char* file);
STAGEWIRE_API unsigned long SaveScene(char* file);
