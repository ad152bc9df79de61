// todo.cpp - commands waiting for library routines.
#include "tool/commands.h"
#include "tool/common.h"

namespace dbftool {
// Each command handler here leaves its options unread and passes fail() a message naming the
// command, with kExitFailed; no handler has a return statement, so fail() must never return to it.
int runReindex(const ReindexOptions &) { fail("reindex: not available in this build", kExitFailed); }
int runPack(const PackOptions &) { fail("pack: not available in this build", kExitFailed); }
int runSalvage(const SalvageOptions &) { fail("salvage: not available in this build", kExitFailed); }
int runImport(const ImportOptions &) { fail("import: not available in this build", kExitFailed); }
int runDump(const DumpOptions &) { fail("dump: not available in this build", kExitFailed); }
}  // namespace dbftool
