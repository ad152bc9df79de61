// hooks_none.cpp - the shipped program's hooks: none (hooks.h).
#include "converter/hooks.h"

namespace renovo::hooks {

void start() {}
void point(const char *) {}

}  // namespace renovo::hooks
