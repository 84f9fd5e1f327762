// A plug-in that breaks the record contract in one way, chosen by HOSTILE_MODE when it is built:
// 1 writes neither output, 2 a negative count, 3 a null array with a positive count, 4 a count
// far larger than its one record, 5 as many records as a library may have (4096), 6 one more,
// 7 its array with a count of 0.
#include <stagewire/dlr_plugin.h>

#include "load_marker.h"

static LoadMarker marker('H');

#if HOSTILE_MODE == 5
static DLRFunction_t functions[4096];
#else
static DLRFunction_t functions[1];
#endif

unsigned long GetFunctionList(void** list, long* count) {
  functions[0].Name = "Add";
#if HOSTILE_MODE == 2
  *list = functions;
  *count = -1;
#elif HOSTILE_MODE == 3
  *list = nullptr;
  *count = 3;
#elif HOSTILE_MODE == 4
  *list = functions;
  *count = 100000;
#elif HOSTILE_MODE == 5
  *list = functions;
  *count = 4096;
#elif HOSTILE_MODE == 6
  *list = functions;
  *count = 4097;
#elif HOSTILE_MODE == 7
  *list = functions;
  *count = 0;
#else
  (void)list;
  (void)count;
#endif
  return 0;
}
