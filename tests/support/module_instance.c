/* Test programs link the effect's code without its entry file, which defines the library's
 * instance handle; they have no library of their own, so it stays null. */
#include "effect/module.h"

void* module_instance = 0;
