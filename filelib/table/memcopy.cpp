// memcopy.cpp - TFMEMCPY, the library's public overlap-safe byte copy, a thin
// wrapper over the foundation's bounded copy that the layers use themselves.
#include "filelib/core/core.h"

extern "C" IntT TFMEMCPY(AnyP dest, AnyP src, LenT length) {
  tf::moveBytes(dest, src, length);
  return 0;
}
