// settings.cpp - the global settings, the error code and the slot table,
// with their initial values.  The slot table lives in zero-initialised
// static storage, so at program start every slot is free.
#include "filelib/filelib.h"

extern "C" {

SlotT TfFile[TF_MAX_SLOTS + 1];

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
