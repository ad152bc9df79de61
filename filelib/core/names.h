// names.h - name resolution shared by the open and create calls of the
// access layer (see names.cpp).
#ifndef FILELIB_CORE_NAMES_H
#define FILELIB_CORE_NAMES_H

namespace tf {

// The existing file that `name` denotes, ignoring ASCII case in its last
// component when it does not exist as written; null when there is none or
// more than one.  Static buffer, valid until the next call.
const char *resolveName(const char *name);

// Calls `visit` with the path of every entry of `name`'s directory whose
// last component equals `name`'s ignoring ASCII case (the name itself
// included); the entries are gathered before the first call.  Returns how
// many there were, or -1 when the directory cannot be read.
int forEachCaseTwin(const char *name, void (*visit)(const char *path, void *context),
                    void *context);

// Writes `name` with its extension replaced by (or extended with) `ext`
// into `out` (TF_NAME_MAX bytes), whatever TfForceExts says; false when the
// result would not fit.
bool applyExtension(const char *name, const char *ext, char *out);

}  // namespace tf

#endif  // FILELIB_CORE_NAMES_H
