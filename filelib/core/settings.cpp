// settings.cpp - the settings and the error code, one set per thread,
// with their initial values.
#include "filelib/filelib.h"

extern "C" {

TF_THREAD_LOCAL int TfErr = 0;
TF_THREAD_LOCAL FlgT TfForceMemo = 1;
TF_THREAD_LOCAL FlgT TfForceExts = 1;
TF_THREAD_LOCAL FlgT TfForceBufs = 1;
TF_THREAD_LOCAL FlgT TfAutoFlush = 0;
TF_THREAD_LOCAL WrdT TfLockWait = 10000;
TF_THREAD_LOCAL FlgT TfFlushGet = 0;
TF_THREAD_LOCAL FlgT TfTrackDeletes = 1;
TF_THREAD_LOCAL WrdT TfFilePermit = 0x0180;
TF_THREAD_LOCAL WrdT TfFileMode = 0x8004;
TF_THREAD_LOCAL BytT TfIndexType = 0;
TF_THREAD_LOCAL LngT TfCodePage = 0;
TF_THREAD_LOCAL BytT TfLangDriver = 0;
TF_THREAD_LOCAL const char *TfIndexExt[3] = {"NDX", "NTX", "NTX"};

}  // extern "C"
