// stored_header.cpp - TFDINSPECT, the header of a table file as it is stored,
// for programs that check or salvage a table rather than use it.  It reads
// the 32-byte header (layout in table.h) and the file's length through the
// file access layer, takes no slot and keeps nothing open.  Opening a table
// (open.cpp) corrects a tracked count that disagrees with the record count
// and refuses headers that this routine still reports, so that a checker
// sees exactly what the file says.  TFDINSPECTFIELDS reads the field
// descriptors (layout in table.h) the same way, for a salvager.
#include <cstring>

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
  head->nrecs = tf::getLE32n(hdr + kHdrRecCount);
  head->hdrlen = tf::getLE16(hdr + kHdrHdrLen);
  head->reclen = tf::getLE16(hdr + kHdrRecLen);
  head->extension = hdr[kHdrMarkT] == kMarkT && hdr[kHdrMarkF] == kMarkF ? 1 : 0;
  if (head->extension != 0) {
    head->extversion = tf::getLE16(hdr + kHdrExtVersion);
    head->delchain = tf::getLE32n(hdr + kHdrDelChain);
    head->trackrecs = tf::getLE32n(hdr + kHdrTrackRecs);
  }
  head->filelen = length;
  head->driver = hdr[kHdrLangDriver];
  return 0;
}

IntT TFDINSPECTFIELDS(StrP name, TvarT *fields, IntT room, FlgT *terminated) {
  using namespace tf::table;
  if (terminated != nullptr) *terminated = 0;
  if (name == nullptr || fields == nullptr || room < 1) return tf::fail(TFE_DINSPECT_OPEN);
  StrP fixed = TFLFIXF(name, const_cast<StrP>("DBF"));
  if (fixed == nullptr) return tf::fail(TFE_DINSPECT_OPEN);
  HdlT h = TFLOPEN(fixed);
  if (h < 0) return tf::fail(TFE_DINSPECT_OPEN);
  IntT count = 0;
  while (count < room) {
    unsigned char block[kFldSize];
    LngT got =
        TFLREAD(h, static_cast<PosT>(kHdrSize + std::size_t(count) * kFldSize), block, kFldSize);
    if (got < 0) {
      TFLCLOSE(h);
      return tf::fail(TFE_DINSPECT_FIELDS);
    }
    if (got >= 1 && block[0] == kTerminator) {
      if (terminated != nullptr) *terminated = 1;
      break;
    }
    if (got < static_cast<LngT>(kFldSize)) break;
    TvarT &f = fields[count++];
    f = TvarT{};
    std::size_t n = 0;
    while (n < kNameMax && block[kFldName + n] != 0) ++n;
    std::memcpy(f.fnam, block + kFldName, n);
    f.ftyp = block[kFldType];
    f.flen = block[kFldWidth];
    f.fdec = block[kFldDecimals];
  }
  TFLCLOSE(h);
  return count;
}

}  // extern "C"
