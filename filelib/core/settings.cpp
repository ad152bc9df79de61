// settings.cpp - the global settings and the error code, with their
// initial values.
#include "filelib/filelib.h"

extern "C" {

int TfErr = 0;
FlgT TfForceMemo = 1;
FlgT TfForceExts = 1;
FlgT TfForceBufs = 1;
FlgT TfAutoFlush = 0;
WrdT TfLockWait = 10000;
FlgT TfFlushGet = 0;
FlgT TfTrackDeletes = 1;
WrdT TfFilePermit = 0x0180;
WrdT TfFileMode = 0x8004;
BytT TfIndexType = 0;
LngT TfCodePage = 0;
BytT TfLangDriver = 0;
const char *TfIndexExt[2] = {"NDX", "NTX"};

}  // extern "C"
