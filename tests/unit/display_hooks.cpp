/*
 * Puts the random state back to its fixed start value.
 */
#include "display/random_source.h"
#include "hooks.h"

void ResetRandomSourceForTest() { RandomState = kRandomStart; }
