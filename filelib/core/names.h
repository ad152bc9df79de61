// names.h - name resolution shared by the open and create calls of the
// access layer (see names.cpp).
#ifndef FILELIB_CORE_NAMES_H
#define FILELIB_CORE_NAMES_H

namespace tf {

// Whether a file of exactly this name exists (or cannot be examined).
bool nameExists(const char *name);

// The existing file that `name` denotes, ignoring ASCII case in its last
// component when it does not exist as written; null when there is none or
// more than one.  Static buffer, valid until the next call.
const char *resolveName(const char *name);

}  // namespace tf

#endif  // FILELIB_CORE_NAMES_H
