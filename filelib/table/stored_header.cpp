// stored_header.cpp - TFDINSPECT, the header of a table file as it is stored,
// for programs that check or salvage a table rather than use it.  It reads
// the 32-byte header (layout in table.h) and the file's length through the
// file access layer, takes no slot and keeps nothing open.  Opening a table
// (open.cpp) corrects a tracked count that disagrees with the record count
// and refuses headers that this routine still reports, so that a checker
// sees exactly what the file says.
#include "filelib/core/codec.h"
#include "filelib/core/core.h"
#include "filelib/table/table.h"

extern "C" {

IntT TFDINSPECT(StrP name, TfDbfHeadT *head) {
  using namespace tf::table;
  if (name == nullptr || head == nullptr) return tf::fail(TFE_DINSPECT_OPEN);
  StrP fixed = TFLFIXF(name, const_cast<StrP>("DBF"));
  if (fixed == nullptr) return tf::fail(TFE_DINSPECT_OPEN);
  HdlT h = TFLOPEN(fixed);
  if (h < 0) return tf::fail(TFE_DINSPECT_OPEN);
  unsigned char hdr[kHdrSize];
  LngT got = TFLREAD(h, 0, hdr, kHdrSize);
  PosT length = TFLFLEN(h);
  TFLCLOSE(h);
  if (got != static_cast<LngT>(kHdrSize) || length < 0) return tf::fail(TFE_DINSPECT_HEADER);
  *head = TfDbfHeadT{};
  head->version = hdr[kHdrVersion];
  head->year = hdr[kHdrYear];
  head->month = hdr[kHdrMonth];
  head->day = hdr[kHdrDay];
  head->nrecs = tf::getLE32s(hdr + kHdrRecCount);
  head->hdrlen = tf::getLE16(hdr + kHdrHdrLen);
  head->reclen = tf::getLE16(hdr + kHdrRecLen);
  head->extension = hdr[kHdrMarkT] == kMarkT && hdr[kHdrMarkF] == kMarkF ? 1 : 0;
  if (head->extension != 0) {
    head->extversion = tf::getLE16(hdr + kHdrExtVersion);
    head->delchain = tf::getLE32s(hdr + kHdrDelChain);
    head->trackrecs = tf::getLE32s(hdr + kHdrTrackRecs);
  }
  head->filelen = length;
  head->driver = hdr[kHdrLangDriver];
  return 0;
}

}  // extern "C"
