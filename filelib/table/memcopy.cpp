// memcopy.cpp - TFMEMCPY, the library's overlap-safe byte copy, used by the
// record conversion and by key insertion for every move within a buffer.
#include <cstring>

#include "filelib/filelib.h"

extern "C" IntT TFMEMCPY(AnyP dest, AnyP src, LenT length) {
  if (length != 0) std::memmove(dest, src, length);
  return 0;
}
