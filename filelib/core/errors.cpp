// errors.cpp - the short text of each TfErr code, made from the one list of
// codes in the public header.
#include "filelib/filelib.h"

extern "C" const char *TFERRTEXT(int code) {
  switch (code) {
#define TF_ERROR_TEXT_ROW(value, name, text) \
  case value: \
    return text;
    TF_ERROR_CODES(TF_ERROR_TEXT_ROW)
#undef TF_ERROR_TEXT_ROW
    default:
      return "unknown error code";
  }
}
