#include "verbs.h"

int RunRead(int, char**) { return 2; }
