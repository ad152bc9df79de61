// hooks.h - the two places where a test build of the converter reaches in.
// The shipped program links hooks_none.cpp, where both do nothing; the test
// build links hooks_faults.cpp instead (see there for its settings).
#ifndef CONVERTER_HOOKS_H
#define CONVERTER_HOOKS_H

namespace renovo::hooks {

// Called once, before the memory checker starts.
void start();

// Called at the named points of the run: "locked", "checked", "opened",
// "copied", "linked", "between-renames", "swapped".
void point(const char *name);

}  // namespace renovo::hooks

#endif  // CONVERTER_HOOKS_H
