// ntx_classic.cpp - the classic arrangement of the NTX format, the one other
// NTX software writes and reads: a B-tree whose interior entries are
// entries of their own (key and record number, each entry of the index once
// in the whole tree, not repeated in a leaf), every leaf at one depth.  An
// interior page of n keys has n + 1 children: the subtree of entry i holds
// the entries between key i - 1 and key i, and the pointer-only entry's
// those after key n.
//
// Header, pages and their offset tables are the NTX format's (ntx.cpp);
// what differs is the tree, in classic_walk.cpp (walks and seek),
// classic_change.cpp (insertion and deletion) and classic_build.cpp
// (rebuild).  Opening tells the arrangement from the root (ntxOpen); a root
// that is a single page settles nothing and is taken for the arrangement
// the setting names.
#include "filelib/index/format.h"
#include "filelib/index/index.h"
#include "filelib/index/rebuild.h"

namespace {

IntT classicOpen(HdlNdx handle) { return tf::ix::ntxOpen(handle, true); }

}  // namespace

namespace tf::ix {

extern const TreeOps kClassicTree = {
    .next = classicNext,
    .previous = classicPrevious,
    .seek = classicSeek,
    .put = classicPut,
    .remove = classicRemove,
    .build = classicBuild,
};

extern const IndexFormat kNtxClassicFormat = {
    .number = TF_INDEX_NTX,
    .extension = TF_INDEX_NTX,
    .kind = TF_KIND_NTX,
    .arrangement = TF_FLAG_CLASSIC,
    .name = "NTX, classic arrangement",
    .pageLength = ntx::kPageLen,
    .maxPages = ntx::kMaxPages,
    .numericKeys = false,
    .separatorsHoldRecords = true,  // interior entries are entries
    .descentChecksSeparator = false,
    .createArgs = ntxCreateArgs,
    .create = ntxCreate,
    .open = classicOpen,
    .writeHeader = _NTXHDR,
    .readPage = ntxReadPage,
    .writePage = ntxWritePage,
    .countFits = ntxCountFits,
    .shape = ntxShape,
    .tree = &kClassicTree,
};

}  // namespace tf::ix
