#include <stagewire/script_lines.h>

unsigned long AddScriptLine(BASEOBJECT*, DLRFunction_t*, char*) { return 13; }
unsigned long AddInstruction(OBJECT*, INSTRUCTION*) { return 13; }
unsigned long SetScriptLine(BASEOBJECT*, char*, char*, void*) { return 0; }
void ScriptBrain(BASEOBJECT*) {}
unsigned long DelScriptLine(OBJECT*, long) { return 13; }
