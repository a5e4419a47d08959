/* Module state recorded when the library is loaded into a process. */
#ifndef AMBRELL_EFFECT_MODULE_H
#define AMBRELL_EFFECT_MODULE_H

#ifdef __cplusplus
extern "C" {
#endif

/* The library's own instance handle; null until the load notification has been seen. */
extern void* module_instance;

#ifdef __cplusplus
}
#endif

#endif
