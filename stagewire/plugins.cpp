#include <stagewire/plugins.h>

#include <platform/system.h>

DLRLibrary_t DLRTable[DLR_TABLE_SIZE];
uint32_t DLRCount = 0;

unsigned long LoadDLRs() { return 13; }
unsigned long LoadDLR(char const*, DLRFunction_t**, long*) { return 13; }
unsigned long FreeAllDLR() { return 0; }
unsigned long LoadDLRs2() { return 0; }
