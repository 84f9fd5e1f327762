#pragma once
// Runs the module's static constructors.
void FpModuleStart();
// Runs what the module registered with atexit, last first.
void FpModuleEnd();
