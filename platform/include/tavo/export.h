#pragma once
/* Symbols of the platform library and of libtavoshare are hidden unless marked. */
#define TAVO_EXPORT __attribute__((visibility("default")))
#ifdef __cplusplus
#define TAVO_BEGIN_DECLS extern "C" {
#define TAVO_END_DECLS }
#else
#define TAVO_BEGIN_DECLS
#define TAVO_END_DECLS
#endif
