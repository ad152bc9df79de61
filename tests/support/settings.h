// settings.h - puts the library's global settings and its error code back
// to the initial values a program starts with (filelib/core/settings.cpp),
// so that a test or a fuzz input never inherits what an earlier one set.
#ifndef TESTS_SUPPORT_SETTINGS_H
#define TESTS_SUPPORT_SETTINGS_H

#include "filelib/filelib.h"

namespace testing_support {

inline void initialSettings() {
  TfErr = 0;
  TfForceMemo = 1;
  TfForceExts = 1;
  TfForceBufs = 1;
  TfAutoFlush = 0;
  TfLockWait = 10000;
  TfFlushGet = 0;
  TfTrackDeletes = 1;
  TfAutoIncrement = 1;
  TfFilePermit = TF_PERMIT_READ | TF_PERMIT_WRITE;
  TfFileMode = TF_MODE_BINARY | TF_MODE_RDWR;
  TfIndexType = 0;
  TfCodePage = 0;
  TfLangDriver = 0;
}

}  // namespace testing_support

#endif  // TESTS_SUPPORT_SETTINGS_H
