// Script lines: up to 16 per object, each bound to a plug-in function with its own values.
#pragma once
#include <platform/engine.h>
#include <platform/export.h>
#include <stagewire/dlr_plugin.h>

// 0, or 13 when the object already has 16 lines. Creates the table (and sets Brain) on first use.
STAGEWIRE_API unsigned long AddScriptLine(BASEOBJECT* object, DLRFunction_t* function, char* library);
STAGEWIRE_API unsigned long AddInstruction(OBJECT* object, INSTRUCTION* instruction);
// Sets the named parameter of every line bound to the named function. Always 0.
STAGEWIRE_API unsigned long SetScriptLine(BASEOBJECT* object, char* function, char* parameter, void* data);
// Runs every line of the object: phase 0 on a line's first run, 1 afterwards.
STAGEWIRE_API void ScriptBrain(BASEOBJECT* object);
// Ends (phase 2) and removes line `index`; 13 when there is no such line.
STAGEWIRE_API unsigned long DelScriptLine(OBJECT* object, long index);
