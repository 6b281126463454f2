/* A camera-RAW plug-in of our own for the bridge's tests, built once per variant (CMakeLists.txt here).
   Its image starts anywhere in the first 64 KiB of a file (so a CRW heap can carry it): "VXRAW", a kind byte ('P' pixels as R, G, B; 'E' an encoded image: a length and a whole
   file of either kind), a width and a height (32-bit little-endian), then the data. */
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "imaging/formats/raw/VxPluginApi.h"

#ifndef VXT_FORMATS
/* Default count reported for VXP_INFO_FORMATCOUNT. A build variant may predefine it, and the
   VXT_HOSTILE read later overwrites the per-handle copy with 1000. */
#define VXT_FORMATS 1
#endif
#ifndef VXT_CAPABILITY
#define VXT_CAPABILITY 0x11
#endif

#define EXPORT __attribute__((visibility("default")))

/* Full decodes since the library was loaded, and the most decodes seen running at once; the tests read
   them through dlsym. */
EXPORT int32_t VXT_FullReads = 0;
EXPORT int32_t VXT_MostAtOnce = 0;
/* Number of decodes in progress right now. VXP_ExecuteRead raises it before its sleep and lowers
   it after, so VXT_MostAtOnce can record any overlap. The VXT_HOSTILE build never touches it,
   hence the unused attribute. */
static __attribute__((unused)) int32_t running = 0;

/* Per-handle state. It holds the host's callbacks and user pointer from VXP_SetCallBacks and the
   width and height ReadHeader fills. It also holds data, the decoded buffer VXP_Finalize frees,
   and given, the pixel pointer VXP_SetInfo stores for writing, which is never freed here. */
typedef struct {
  int32_t format;
  TVXP_Read readfun;
  TVXP_PositionSet posset;
  TVXP_Write writefun;
  TVXP_GetParameter getparam;
  TVXP_SetParameter setparam;
  void* user;
  int32_t width, height, pixelFormat, length, formats, capability, tiffMeta;
  uint8_t* data;
  uint8_t* given;
} Context;

#ifndef VXT_NO_CDECL
EXPORT void VXP_UseCDECL(void) {}
#endif

/* calloc leaves every callback pointer NULL, so VXP_SetCallBacks has to come before any Execute
   call. tiffMeta starts at 1 for every handle. */
EXPORT void* VXP_Initialize(int32_t format) {
  Context* c = calloc(1, sizeof(Context));
  if (c == NULL) return NULL;
  c->format = format;
  c->formats = VXT_FORMATS;
  c->capability = VXT_CAPABILITY;
  c->tiffMeta = 1;
  return c;
}

EXPORT void VXP_Finalize(void* handle) {
  Context* c = handle;
  free(c->data);
  free(c);
}

#ifdef VXT_HOSTILE
static char longText[4096];
#else
static const char* names[] = {"Test RAW A", "Test RAW B", "Test RAW C"};
static const char* extensions[] = {"TRA;TRW", "TRB", "TRC"};
#endif

/* Most answers point into the handle, so the host has to read them before VXP_Finalize. Unknown
   info codes give NULL. */
EXPORT void* VXP_GetInfo(void* handle, int32_t info) {
  Context* c = handle;
  switch (info) {
    case VXP_INFO_WIDTH: return &c->width;
    case VXP_INFO_HEIGHT: return &c->height;
    case VXP_INFO_PIXELFORMAT: return &c->pixelFormat;
    case VXP_INFO_DATA: return c->data;
    case VXP_INFO_DATALENGTH: return &c->length;
    case VXP_INFO_CAPABILITY: return &c->capability;
#ifdef VXT_HOSTILE
    case VXP_INFO_NAME:
    case VXP_INFO_EXTENSIONS:
      memset(longText, 'A', sizeof longText); /* no terminating zero at all */
      return longText;
#else
    /* The format index is taken modulo 3, so format 3 reports the same name and extensions as
       format 0. */
    case VXP_INFO_NAME: return (void*)names[c->format % 3];
    case VXP_INFO_EXTENSIONS: return (void*)extensions[c->format % 3];
#endif
    case VXP_INFO_TIFFMETADATA: return &c->tiffMeta;
    case VXP_INFO_FORMATCOUNT: return &c->formats;
    default: return NULL;
  }
}

/* Width, height and pixel format are copied out of the pointed-to int32_t. For VXP_INFO_DATA the
   pointer itself is kept for VXP_ExecuteWrite. */
EXPORT void VXP_SetInfo(void* handle, int32_t info, void* value) {
  Context* c = handle;
  if (info == VXP_INFO_WIDTH) c->width = *(int32_t*)value;
  if (info == VXP_INFO_HEIGHT) c->height = *(int32_t*)value;
  if (info == VXP_INFO_PIXELFORMAT) c->pixelFormat = *(int32_t*)value;
  if (info == VXP_INFO_DATA) c->given = value;
}

EXPORT void VXP_SetCallBacks(void* handle, TVXP_Progress progressfun, TVXP_Read readfun, TVXP_Write writefun,
                             TVXP_PositionSet posset, TVXP_PositionGet posget, TVXP_Length lenfun,
                             TVXP_GetParameter getparam, TVXP_SetParameter setparam, void* userData) {
  Context* c = handle;
  (void)progressfun;
  (void)posget;
  (void)lenfun;
  c->readfun = readfun;
  c->writefun = writefun;
  c->posset = posset;
  c->getparam = getparam;
  c->setparam = setparam;
  c->user = userData;
}

#ifndef VXT_MISSING_EXPORT
EXPORT void VXP_AddParameter(void* handle, const char* param) {
  (void)handle;
  (void)param;
}
#endif

/* Reads up to 64 KiB from offset 0 and takes the first "VXRAW" whose 14 header bytes (mark, kind,
   width, height) all lie inside what was read. On success it leaves the stream just past the
   header: a mark at 100 leaves it at 114, with the width taken from bytes 106 to 109. */
static int ReadHeader(Context* c, uint8_t* kind) {
  static const int32_t kScan = 65536;
  uint8_t* head = malloc(kScan);
  const uint8_t* h = NULL;
  int32_t got;
  if (head == NULL) return 0;
  c->posset(0, c->user);
  got = c->readfun(head, kScan, c->user);
  /* i + 14 <= got keeps every header byte read below inside the bytes actually read, so a short
     file only shrinks the search. */
  for (int32_t i = 0; i + 14 <= got && h == NULL; ++i) {
    if (memcmp(head + i, "VXRAW", 5) == 0) h = head + i;
  }
  if (h == NULL) {
    free(head);
    return 0;
  }
  c->posset((int32_t)(h - head) + 14, c->user);
  *kind = h[5];
  /* The top byte goes through uint32_t so shifting it into bit 31 does not overflow a signed int. */
  c->width = (int32_t)(h[6] | h[7] << 8 | h[8] << 16 | (uint32_t)h[9] << 24);
  c->height = (int32_t)(h[10] | h[11] << 8 | h[12] << 16 | (uint32_t)h[13] << 24);
  free(head);
  return 1;
}

EXPORT VXP_BOOL VXP_ExecuteTry(void* handle) {
  uint8_t kind;
  return ReadHeader(handle, &kind) ? VXP_TRUE : VXP_FALSE;
}

EXPORT void VXP_ExecuteRead(void* handle, VXP_BOOL parametersOnly) {
  Context* c = handle;
  uint8_t kind;
  char model[VXP_PARAM_BUFFER];
  if (!ReadHeader(c, &kind)) return;
  /* The host fills model with the current EXIF_ARTIST value. The value "ask" gets "answered"
     written back, which lets tests check both parameter callbacks. */
  c->getparam("EXIF_ARTIST", model, c->user);
  if (strcmp(model, "ask") == 0) c->setparam("EXIF_ARTIST", "answered", c->user);
#ifdef VXT_HOSTILE
  /* Reports a pixel format, a size and a format count that the host must refuse rather than use,
     and leaves data NULL. */
  c->pixelFormat = 99;
  c->width = 0x7FFFFFFF;
  c->height = 0x7FFFFFFF;
  c->formats = 1000;
  (void)parametersOnly;
  return;
#else
  /* A parameters-only read stops after the header, so VXT_FullReads counts only full decodes. */
  if (parametersOnly) return;
  __atomic_add_fetch(&VXT_FullReads, 1, __ATOMIC_SEQ_CST);
  {
    /* Lifts VXT_MostAtOnce to at least this thread's running count. A failed exchange reloads
       most, so the loop also ends once another thread has stored a value as large. */
    const int32_t now = __atomic_add_fetch(&running, 1, __ATOMIC_SEQ_CST);
    int32_t most = __atomic_load_n(&VXT_MostAtOnce, __ATOMIC_SEQ_CST);
    while (now > most && !__atomic_compare_exchange_n(&VXT_MostAtOnce, &most, now, 0, __ATOMIC_SEQ_CST,
                                                       __ATOMIC_SEQ_CST)) {
    }
    usleep(2000); /* widens the window in which a second decode would overlap */
    __atomic_sub_fetch(&running, 1, __ATOMIC_SEQ_CST);
  }
  /* 'E' is followed by a 4-byte little-endian length and the embedded file, reported with pixel
     format 0. Any other kind is read as width × height R, G, B bytes with pixel format 5; for
     example, 4 × 2 gives 24 bytes. */
  if (kind == 'E') {
    uint8_t l[4];
    if (c->readfun(l, 4, c->user) != 4) return;
    c->length = (int32_t)(l[0] | l[1] << 8 | l[2] << 16 | (uint32_t)l[3] << 24);
    c->pixelFormat = 0;
  } else {
    c->length = c->width * c->height * 3;
    c->pixelFormat = 5;
  }
  c->data = malloc((size_t)c->length);
  /* A short read drops the buffer, so the host sees NULL data rather than partial pixels. */
  if (c->data != NULL && c->readfun(c->data, c->length, c->user) != c->length) {
    free(c->data);
    c->data = NULL;
  }
#endif
}

/* Writes a 'P' header for the current width and height, then width × height × 3 bytes from the
   host's pixels. Nothing is written unless the pixel format is 5 and VXP_SetInfo supplied data. */
EXPORT void VXP_ExecuteWrite(void* handle) {
  Context* c = handle;
  uint8_t h[14] = {'V', 'X', 'R', 'A', 'W', 'P'};
  int32_t length = c->width * c->height * 3;
  for (int i = 0; i < 4; ++i) {
    h[6 + i] = (uint8_t)((uint32_t)c->width >> (8 * i));
    h[10 + i] = (uint8_t)((uint32_t)c->height >> (8 * i));
  }
  if (c->pixelFormat != 5 || c->given == NULL) return;
  c->writefun(h, 14, c->user);
  c->writefun(c->given, length, c->user);
}
