// settings.cpp - the settings and the error code, one set per thread,
// with their initial values.
#include "filelib/filelib.h"

extern "C" {

thread_local int TfErr = 0;
thread_local FlgT TfForceMemo = 1;
thread_local FlgT TfForceExts = 1;
thread_local FlgT TfForceBufs = 1;
thread_local FlgT TfAutoFlush = 0;
thread_local WrdT TfLockWait = 10000;
thread_local FlgT TfFlushGet = 0;
thread_local FlgT TfTrackDeletes = 1;
thread_local WrdT TfFilePermit = 0x0180;
thread_local WrdT TfFileMode = 0x8004;
thread_local BytT TfIndexType = 0;
thread_local LngT TfCodePage = 0;
thread_local BytT TfLangDriver = 0;
thread_local const char *TfIndexExt[2] = {"NDX", "NTX"};

}  // extern "C"
