#include <stagewire/scenes.h>

unsigned long ClearScene() { return 13; }
unsigned long MergeScene(char*) { return 13; }
unsigned long LoadScene(char*) { return 13; }
unsigned long SaveScene(char*) { return 13; }
