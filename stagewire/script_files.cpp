#include <stagewire/script_files.h>

unsigned long LoadScript(OBJECT*, FILE*, float) { return 13; }
unsigned long SaveScript(OBJECT*, FILE*, float) { return 0; }
unsigned long LoadScriptFile(OBJECT*, char*) { return 13; }
unsigned long SaveScriptFile(OBJECT*, char*) { return 13; }
