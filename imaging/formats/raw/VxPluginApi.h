/* The camera-RAW plug-in's C interface: the exports every plug-in library offers, its callbacks and the
   information codes. One calling convention (the platform's C one); Booleans are 32-bit, true is -1. */
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef int32_t VXP_BOOL;
#define VXP_TRUE (-1)
#define VXP_FALSE 0

/* Information codes of VXP_GetInfo and VXP_SetInfo. Integers are answered as a pointer to an int32_t,
   texts as a pointer to a zero-terminated text of at most VXP_MAX_TEXT bytes before the zero. */
enum {
  VXP_INFO_WIDTH = 0,
  VXP_INFO_HEIGHT = 1,
  VXP_INFO_PIXELFORMAT = 2, /* 0 an encoded image, 1..8 the pixel formats vx1g .. vx48RGB */
  VXP_INFO_DATA = 4,
  VXP_INFO_DATALENGTH = 6,
  VXP_INFO_FULLWIDTH = 7,
  VXP_INFO_FULLHEIGHT = 8,
  VXP_INFO_CAPABILITY = 257, /* 0x1 read and test, 0x10 write, 0x100 may run on several threads */
  VXP_INFO_NAME = 258,
  VXP_INFO_EXTENSIONS = 259, /* upper case, no dots, separated by ";" */
  VXP_INFO_TIFFMETADATA = 260,
  VXP_INFO_FORMATCOUNT = 261 /* 1 .. VXP_MAX_FORMATS */
};

#define VXP_MAX_FORMATS 64
#define VXP_MAX_TEXT 1023
/* The getparam callback writes at most this many bytes, the terminating zero included. */
#define VXP_PARAM_BUFFER 1024

typedef void (*TVXP_Progress)(int32_t percentage, void* userData);
typedef int32_t (*TVXP_Read)(void* buffer, int32_t bufferLength, void* userData);
typedef int32_t (*TVXP_Write)(const void* buffer, int32_t bufferLength, void* userData);
typedef void (*TVXP_PositionSet)(int32_t position, void* userData);
typedef int32_t (*TVXP_PositionGet)(void* userData);
typedef int32_t (*TVXP_Length)(void* userData);
typedef void (*TVXP_GetParameter)(const char* param, char* value, void* userData);
typedef void (*TVXP_SetParameter)(const char* param, const char* value, void* userData);

typedef void (*VXP_ExecuteRead_t)(void* handle, VXP_BOOL parametersOnly);
typedef void (*VXP_ExecuteWrite_t)(void* handle);
typedef VXP_BOOL (*VXP_ExecuteTry_t)(void* handle);
typedef void (*VXP_AddParameter_t)(void* handle, const char* param);
typedef void (*VXP_SetCallBacks_t)(void* handle, TVXP_Progress progressfun, TVXP_Read readfun,
                                   TVXP_Write writefun, TVXP_PositionSet posset, TVXP_PositionGet posget,
                                   TVXP_Length lenfun, TVXP_GetParameter getparam,
                                   TVXP_SetParameter setparam, void* userData);
typedef void* (*VXP_Initialize_t)(int32_t format);
typedef void (*VXP_Finalize_t)(void* handle);
typedef void* (*VXP_GetInfo_t)(void* handle, int32_t info);
typedef void (*VXP_SetInfo_t)(void* handle, int32_t info, void* value);

#ifdef __cplusplus
}
#endif
