/* A camera-RAW plug-in for the bridge's fuzz harness: whatever it reports comes from the file it is given,
   so the fuzzer chooses every answer the bridge has to check. After the harness's switch byte:
   width, height, pixel format, data length, full width, full height (32-bit little-endian each), a flag
   byte (bit 0 the full size is answered, bit 1 the bridge reads the file's TIFF metadata, bit 2 no data
   at all), a block of "KEY=VALUE" lines ending at a zero byte, handed back through the set-parameter
   callback, then the data. Decoded pixels take a buffer as large as the size says (zeros after the
   file's bytes); an encoded image is the data as it is, its length at most what the file holds. */
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "imaging/formats/raw/VxPluginApi.h"

#define EXPORT __attribute__((visibility("default")))
#define MAX_INPUT (1 << 20)

typedef struct {
  TVXP_Read readfun;
  TVXP_PositionSet posset;
  TVXP_SetParameter setparam;
  void* user;
  int32_t width, height, pixelFormat, length, fullWidth, fullHeight, capability, tiffMeta, formats;
  int hasFull;
  uint8_t* data;
} Context;

EXPORT void VXP_UseCDECL(void) {}

EXPORT void* VXP_Initialize(int32_t format) {
  (void)format;
  Context* c = calloc(1, sizeof(Context));
  if (c == NULL) return NULL;
  c->capability = 0x1;
  c->formats = 1;
  return c;
}

EXPORT void VXP_Finalize(void* handle) {
  Context* c = handle;
  free(c->data);
  free(c);
}

EXPORT void* VXP_GetInfo(void* handle, int32_t info) {
  Context* c = handle;
  static char name[] = "Fuzz RAW";
  static char extensions[] = "FZRAW";
  switch (info) {
    case VXP_INFO_WIDTH: return &c->width;
    case VXP_INFO_HEIGHT: return &c->height;
    case VXP_INFO_PIXELFORMAT: return &c->pixelFormat;
    case VXP_INFO_DATA: return c->data;
    case VXP_INFO_DATALENGTH: return &c->length;
    case VXP_INFO_FULLWIDTH: return c->hasFull ? &c->fullWidth : NULL;
    case VXP_INFO_FULLHEIGHT: return c->hasFull ? &c->fullHeight : NULL;
    case VXP_INFO_CAPABILITY: return &c->capability;
    case VXP_INFO_NAME: return name;
    case VXP_INFO_EXTENSIONS: return extensions;
    case VXP_INFO_TIFFMETADATA: return &c->tiffMeta;
    case VXP_INFO_FORMATCOUNT: return &c->formats;
    default: return NULL;
  }
}

EXPORT void VXP_SetInfo(void* handle, int32_t info, void* value) {
  (void)handle;
  (void)info;
  (void)value;
}

EXPORT void VXP_AddParameter(void* handle, const char* param) {
  (void)handle;
  (void)param;
}

EXPORT void VXP_SetCallBacks(void* handle, TVXP_Progress progressfun, TVXP_Read readfun, TVXP_Write writefun,
                             TVXP_PositionSet posset, TVXP_PositionGet posget, TVXP_Length lenfun,
                             TVXP_GetParameter getparam, TVXP_SetParameter setparam, void* userData) {
  Context* c = handle;
  (void)progressfun;
  (void)writefun;
  (void)posget;
  (void)lenfun;
  (void)getparam;
  c->readfun = readfun;
  c->posset = posset;
  c->setparam = setparam;
  c->user = userData;
}

static int32_t Get32(const uint8_t* p) {
  return (int32_t)((uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24);
}

static size_t ReadAll(Context* c, uint8_t* buffer) {
  size_t got = 0;
  c->posset(0, c->user);
  while (got < MAX_INPUT) {
    int32_t n = c->readfun(buffer + got, (int32_t)(MAX_INPUT - got), c->user);
    if (n <= 0) break;
    got += (size_t)n;
  }
  return got;
}

static void HandParameters(Context* c, const uint8_t* text, size_t length) {
  char line[256];
  size_t start = 0;
  while (start < length) {
    size_t end = start;
    while (end < length && text[end] != '\n') ++end;
    size_t n = end - start < sizeof line - 1 ? end - start : sizeof line - 1;
    memcpy(line, text + start, n);
    line[n] = 0;
    char* eq = strchr(line, '=');
    if (eq != NULL) {
      *eq = 0;
      c->setparam(line, eq + 1, c->user);
    }
    start = end + 1;
  }
}

EXPORT void VXP_ExecuteRead(void* handle, VXP_BOOL parametersOnly) {
  Context* c = handle;
  enum { kHead = 1 + 6 * 4 + 1 };
  uint8_t* in = malloc(MAX_INPUT);
  if (in == NULL) return;
  size_t size = ReadAll(c, in);
  if (size < kHead) {
    free(in);
    return;
  }
  const uint8_t* p = in + 1;
  c->width = Get32(p);
  c->height = Get32(p + 4);
  c->pixelFormat = Get32(p + 8);
  c->length = Get32(p + 12);
  c->fullWidth = Get32(p + 16);
  c->fullHeight = Get32(p + 20);
  const uint8_t flags = p[24];
  c->hasFull = flags & 1;
  c->tiffMeta = (flags & 2) != 0;
  size_t pos = kHead;
  size_t textEnd = pos;
  while (textEnd < size && in[textEnd] != 0) ++textEnd;
  HandParameters(c, in + pos, textEnd - pos);
  pos = textEnd < size ? textEnd + 1 : size;
  const size_t rest = size - pos;
  if (!parametersOnly && (flags & 4) == 0) {
    static const int kBits[] = {0, 1, 8, 8, 16, 24, 32, 32, 48};
    size_t need = rest;
    if (c->pixelFormat >= 1 && c->pixelFormat <= 8 && c->width > 0 && c->height > 0 &&
        (int64_t)c->width * c->height <= (1 << 20)) {
      size_t row = ((size_t)c->width * (size_t)kBits[c->pixelFormat] + 7) / 8;
      need = row * (size_t)c->height;
    }
    c->data = calloc(need > 0 ? need : 1, 1);
    if (c->data != NULL) {
      memcpy(c->data, in + pos, rest < need ? rest : need);
      if (c->pixelFormat == 0 && (c->length < 0 || (size_t)c->length > rest)) c->length = (int32_t)rest;
    }
  }
  free(in);
}

EXPORT void VXP_ExecuteWrite(void* handle) { (void)handle; }

EXPORT VXP_BOOL VXP_ExecuteTry(void* handle) {
  (void)handle;
  return VXP_TRUE;
}
