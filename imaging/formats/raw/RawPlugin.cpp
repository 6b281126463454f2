// The camera-RAW plug-in bridge: every answer of the library is checked before it is used, and no
// exception crosses back into the library's frames.
#include "imaging/formats/raw/RawPlugin.h"

#include <dlfcn.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <exception>
#include <filesystem>
#include <memory>
#include <mutex>
#include <vector>

#include "imaging/buffer/Numeric.h"
#include "imaging/buffer/TVxBitmap.h"
#include "imaging/formats/common/BufferedStreams.h"
#include "imaging/formats/common/Stream.h"
#include "imaging/formats/io/FormatCodec.h"
#include "imaging/formats/io/IOParams.h"
#include "imaging/formats/io/ImageIO.h"
#include "imaging/formats/metadata/ExifBlock.h"
#include "imaging/formats/metadata/ExifOrientation.h"
#include "imaging/formats/raw/CrwParser.h"
#include "imaging/formats/raw/VxPluginApi.h"

namespace vx {

// One registered format of a loaded library: its entry points, its registry file type and the
// index passed to VXP_Initialize; a library reporting several formats gets one entry for each.
struct TVxIOPlugin {
  void* libhandle = nullptr;
  VXP_ExecuteRead_t VXP_ExecuteRead = nullptr;
  VXP_ExecuteWrite_t VXP_ExecuteWrite = nullptr;
  VXP_ExecuteTry_t VXP_ExecuteTry = nullptr;
  VXP_AddParameter_t VXP_AddParameter = nullptr;
  VXP_SetCallBacks_t VXP_SetCallBacks = nullptr;
  VXP_Initialize_t VXP_Initialize = nullptr;
  VXP_Finalize_t VXP_Finalize = nullptr;
  VXP_GetInfo_t VXP_GetInfo = nullptr;
  VXP_SetInfo_t VXP_SetInfo = nullptr;
  // kPluginFileTypeBase plus the number of entries loaded before this one.
  int FileType = 0;
  // Recursive: a content test run inside a read of this format comes back on the same thread.
  std::unique_ptr<std::recursive_mutex> PluginsCS;
  // Bits from VXP_INFO_CAPABILITY: 0x1 enables read and try, 0x10 write, and 0x100 means no mutex
  // is created.
  int Capability = 0;
  int pluginFormat = 0;
  std::string DLLFileName;
  // Set when the library exports VXP_UseCDECL.
  bool use_cdecl = false;
};

namespace {

// Owns every loaded format; FindIOPlugin searches it in order and UnloadIOPlugins empties it.
std::vector<std::unique_ptr<TVxIOPlugin>> gPlugins;

// Passed to the library as every callback's userData; PluginTryImage leaves Progress and Params
// null, which is why the callbacks test them.
struct TPluginUserData {
  TProgressRec* Progress = nullptr;
  TStream* Stream = nullptr;
  TIOParamsVals* Params = nullptr;
};

// Each callback keeps exceptions on our side: the library's frames cannot unwind them.
void CbProgress(int32_t percentage, void* userData) {
  try {
    auto* d = static_cast<TPluginUserData*>(userData);
    if (d->Progress != nullptr && d->Progress->fOnProgress)
      d->Progress->fOnProgress(d->Progress->Sender, percentage);
  } catch (...) {
  }
}

int32_t CbRead(void* buffer, int32_t bufferLength, void* userData) {
  try {
    auto* d = static_cast<TPluginUserData*>(userData);
    if (buffer == nullptr || bufferLength <= 0)
      return 0;
    // The 64-bit stream results are narrowed to int32_t at this interface, as in the position and
    // length callbacks.
    return static_cast<int32_t>(d->Stream->Read(buffer, bufferLength));
  } catch (...) {
    return 0;
  }
}

int32_t CbWrite(const void* buffer, int32_t bufferLength, void* userData) {
  try {
    auto* d = static_cast<TPluginUserData*>(userData);
    if (buffer == nullptr || bufferLength <= 0)
      return 0;
    return static_cast<int32_t>(d->Stream->Write(buffer, bufferLength));
  } catch (...) {
    return 0;
  }
}

void CbPositionSet(int32_t position, void* userData) {
  try {
    static_cast<TPluginUserData*>(userData)->Stream->SetPosition(position);
  } catch (...) {
  }
}

int32_t CbPositionGet(void* userData) {
  try {
    return static_cast<int32_t>(static_cast<TPluginUserData*>(userData)->Stream->Position());
  } catch (...) {
    return 0;
  }
}

int32_t CbLength(void* userData) {
  try {
    return static_cast<int32_t>(static_cast<TPluginUserData*>(userData)->Stream->Size());
  } catch (...) {
    return 0;
  }
}

// Stops at VXP_MAX_TEXT characters when the library's text has no terminator within that length.
std::string BoundedText(const char* Text) {
  return Text == nullptr ? std::string() : std::string(Text, strnlen(Text, VXP_MAX_TEXT));
}

void CbGetParameter(const char* param, char* value, void* userData) {
  try {
    auto* d = static_cast<TPluginUserData*>(userData);
    if (d->Params == nullptr || param == nullptr || value == nullptr)
      return;
    const std::string text = d->Params->GetProperty(BoundedText(param));
    // The library's buffer must hold VXP_PARAM_BUFFER bytes: at most VXP_PARAM_BUFFER - 1
    // characters are copied, then a terminator, and longer values are cut.
    const size_t n = std::min<size_t>(text.size(), VXP_PARAM_BUFFER - 1);
    std::memcpy(value, text.data(), n);
    value[n] = 0;
  } catch (...) {
  }
}

void CbSetParameter(const char* param, const char* value, void* userData) {
  try {
    auto* d = static_cast<TPluginUserData*>(userData);
    if (d->Params == nullptr || param == nullptr || value == nullptr)
      return;
    d->Params->SetProperty(BoundedText(param), BoundedText(value));
  } catch (...) {
  }
}

// The int32_t behind an information code, or Absent when the library answers nil.
int32_t InfoInt(const TVxIOPlugin& P, void* Handle, int32_t Code, int32_t Absent) {
  const void* p = P.VXP_GetInfo(Handle, Code);
  if (p == nullptr)
    return Absent;
  int32_t v;
  // memcpy reads the value without assuming the library's pointer is aligned.
  std::memcpy(&v, p, sizeof v);
  return v;
}

std::string InfoText(const TVxIOPlugin& P, void* Handle, int32_t Code) {
  return BoundedText(static_cast<const char*>(P.VXP_GetInfo(Handle, Code)));
}

// One context of a format: initialised and given the callbacks; finalised on every way out.
class TContext {
 public:
  // The callbacks keep a pointer to Data, so Data must outlive the context; callers declare it
  // first so it is destroyed later.
  TContext(const TVxIOPlugin& P, TPluginUserData& Data) : fPlugin(P) {
    fHandle = P.VXP_Initialize(P.pluginFormat);
    if (fHandle != nullptr) {
      P.VXP_SetCallBacks(fHandle, CbProgress, CbRead, CbWrite, CbPositionSet, CbPositionGet, CbLength,
                         CbGetParameter, CbSetParameter, &Data);
    }
  }
  ~TContext() {
    // Finalize runs only for a handle Initialize actually returned.
    if (fHandle != nullptr)
      fPlugin.VXP_Finalize(fHandle);
  }
  TContext(const TContext&) = delete;
  TContext& operator=(const TContext&) = delete;
  void* Handle() const { return fHandle; }

 private:
  const TVxIOPlugin& fPlugin;
  void* fHandle = nullptr;
};

// Holds the format's mutex for the caller's scope; a format whose capability has bit 0x100 has no
// mutex and gets a lock owning nothing.
std::unique_lock<std::recursive_mutex> LockFormat(const TVxIOPlugin& P) {
  return P.PluginsCS ? std::unique_lock<std::recursive_mutex>(*P.PluginsCS)
                     : std::unique_lock<std::recursive_mutex>();
}

template <typename T>
bool Lookup(void* Lib, const char* Name, T& Out) {
  // dlsym's void* is cast to the function-pointer type; a missing symbol leaves Out null and
  // returns false.
  Out = reinterpret_cast<T>(dlsym(Lib, Name));
  return Out != nullptr;
}

// Indexed by pixel-format value, so PixelFormat must stay within the table's nine entries; value 5
// gives 24 bits.
int BitsPerPixel(int32_t PixelFormat) {
  static const int kBits[] = {0, 1, 8, 8, 16, 24, 32, 32, 48};
  return kBits[PixelFormat];
}

// The metadata the bridge reads itself: EXIF from a TIFF structure, else the CRW heap; IPTC and EXIF a
// TIFF reading of the file has.
void ReadMetadata(TStream& Stream, TIOParamsVals& IOParams) {
  Stream.SetPosition(0);
  const int64_t d = FindTIFFHeader(Stream);
  if (d >= 0) {
    Stream.SetPosition(d);
    if (ReadEXIFFromRawStream(Stream, IOParams)) {
      // TIFF unit 3 is the centimetre; 100 per centimetre becomes 254 dpi.
      const double factor = IOParams.EXIF_ResolutionUnit() == 3 ? 2.54 : 1;
      IOParams.SetDpiX(static_cast<int>(IOParams.EXIF_XResolution() * factor));
      IOParams.SetDpiY(static_cast<int>(IOParams.EXIF_YResolution() * factor));
    }
  } else {
    // A file without a TIFF header is read as a CRW heap.
    Stream.SetPosition(0);
    ParseCRW(Stream, IOParams);
  }
  Stream.SetPosition(0);
  TImageIO tiff;
  // IPTC from a TIFF reading always replaces what was there; its EXIF is used only when neither
  // step above found any.
  tiff.ParamsFromStreamFormat(Stream, kTIFFFileType);
  IOParams.IPTC_Info().Assign(&tiff.Params().IPTC_Info());
  if (!IOParams.EXIF_HasEXIFData() && tiff.Params().EXIF_HasEXIFData()) {
    CopyEXIFFields(tiff.Params(), IOParams, true);
  }
  // Rewound so the library's read starts at the beginning.
  Stream.SetPosition(0);
}

void ReceivePixels(const uint8_t* Data, int32_t Width, int32_t Height, int32_t PixelFormat, TVxBitmap& Bitmap,
                   TIOParamsVals& IOParams, TProgressRec& Progress) {
  const auto format = static_cast<TVxPixelFormat>(PixelFormat);
  if (!Bitmap.Allocate(Width, Height, format)) {
    Progress.SetAborting();
    return;
  }
  // Rows in Data are packed without padding: width 10 is 30 bytes at 24 bits and 2 bytes at 1 bit.
  const size_t rowLength = (static_cast<size_t>(Width) * BitsPerPixel(PixelFormat) + 7) / 8;
  for (int y = 0; y < Height; ++y) {
    uint8_t* row = Bitmap.GetScanLine(y);
    std::memcpy(row, Data + rowLength * static_cast<size_t>(y), rowLength);
    // Swaps the first and third byte of each 3-byte pixel.
    if (format == vx24RGB) {
      for (int x = 0; x < Width; ++x)
        std::swap(row[x * 3], row[x * 3 + 2]);
    } else if (format == vx48RGB && IOParams.IsNativePixelFormat()) {
      for (size_t i = 0; i + 1 < rowLength; i += 2)
        std::swap(row[i], row[i + 1]);
    }
  }
  // Unless native formats are asked for, everything but bilevel and 24-bit is converted to
  // vx24RGB.
  if (!IOParams.IsNativePixelFormat() && format != vx1g && format != vx24RGB) {
    Bitmap.SetPixelFormat(vx24RGB);
  }
  if (IOParams.EXIF_HasEXIFData() && IOParams.EnableAdjustOrientation()) {
    ApplyExifOrientation(Bitmap, IOParams.EXIF_Orientation());
    // Reset to 1 so the rotation already applied is not applied again by a later reader.
    IOParams.SetEXIF_Orientation(1);
  }
}

}  // namespace

bool IOPluginUsesCdecl(const TVxIOPlugin& Plugin) {
  return Plugin.use_cdecl;
}

bool IOPluginSerialised(const TVxIOPlugin& Plugin) {
  return Plugin.PluginsCS != nullptr;
}

// Compares file names only, so a library with the same name in another directory counts as loaded.
bool IOPluginLoaded(const std::string& FileName) {
  const std::string name = std::filesystem::path(FileName).filename().string();
  return std::any_of(gPlugins.begin(), gPlugins.end(), [&](const std::unique_ptr<TVxIOPlugin>& p) {
    return std::filesystem::path(p->DLLFileName).filename().string() == name;
  });
}

const TVxIOPlugin* FindIOPlugin(int FileType) {
  for (const std::unique_ptr<TVxIOPlugin>& p : gPlugins) {
    if (p->FileType == FileType)
      return p.get();
  }
  return nullptr;
}

// Registers one file format per format the library reports and returns the file type of the last
// one registered, or 0; a failure at any format ends the loop but keeps the formats already
// registered.
int LoadIOPlugin(const std::string& FileName) {
  // Only a library named by its full path: never one the loader's search path would find instead.
  if (!std::filesystem::path(FileName).is_absolute() || IOPluginLoaded(FileName))
    return 0;
  int result = 0;
  int count = 1;
  for (int i = 0; i < count; ++i) {
    // Each format opens the library again; dlopen counts references, so each entry's own dlclose
    // in UnloadIOPlugins balances one open.
    void* lib = dlopen(FileName.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (lib == nullptr)
      break;
    auto p = std::make_unique<TVxIOPlugin>();
    p->use_cdecl = dlsym(lib, "VXP_UseCDECL") != nullptr;
    if (!Lookup(lib, "VXP_ExecuteRead", p->VXP_ExecuteRead) ||
        !Lookup(lib, "VXP_ExecuteWrite", p->VXP_ExecuteWrite) ||
        !Lookup(lib, "VXP_ExecuteTry", p->VXP_ExecuteTry) ||
        !Lookup(lib, "VXP_AddParameter", p->VXP_AddParameter) ||
        !Lookup(lib, "VXP_SetCallBacks", p->VXP_SetCallBacks) ||
        !Lookup(lib, "VXP_Initialize", p->VXP_Initialize) || !Lookup(lib, "VXP_Finalize", p->VXP_Finalize) ||
        !Lookup(lib, "VXP_GetInfo", p->VXP_GetInfo) || !Lookup(lib, "VXP_SetInfo", p->VXP_SetInfo)) {
      dlclose(lib);
      break;
    }
    // This handle serves only the information queries and is finalised before registration.
    void* handle = p->VXP_Initialize(i);
    if (handle == nullptr) {
      dlclose(lib);
      break;
    }
    if (i == 0) {
      // A count outside the limits registers the first format alone.
      count = InfoInt(*p, handle, VXP_INFO_FORMATCOUNT, 1);
      if (count < 1 || count > VXP_MAX_FORMATS)
        count = 1;
    }
    p->libhandle = lib;
    p->DLLFileName = FileName;
    // Distinct for each entry as long as gPlugins only grows between unloads.
    p->FileType = kPluginFileTypeBase + static_cast<int>(gPlugins.size());
    p->pluginFormat = i;
    p->Capability = InfoInt(*p, handle, VXP_INFO_CAPABILITY, 0);
    TVxFileFormatInfo entry;
    entry.FileType = p->FileType;
    entry.FullName = InfoText(*p, handle, VXP_INFO_NAME);
    entry.Extensions = InfoText(*p, handle, VXP_INFO_EXTENSIONS);
    if ((p->Capability & 0x1) != 0) {
      entry.ReadFunction = PluginReadImage;
      entry.TryFunction = PluginTryImage;
    }
    if ((p->Capability & 0x10) != 0)
      entry.WriteFunction = PluginWriteImage;
    // Without bit 0x100, every call into this format is serialised by a recursive mutex.
    if ((p->Capability & 0x100) == 0)
      p->PluginsCS = std::make_unique<std::recursive_mutex>();
    p->VXP_Finalize(handle);
    if (!RegisterFileFormat(std::move(entry))) {
      dlclose(lib);
      break;
    }
    result = p->FileType;
    gPlugins.push_back(std::move(p));
  }
  return result;
}

void UnloadIOPlugins() {
  for (const std::unique_ptr<TVxIOPlugin>& p : gPlugins) {
    // Formats are unregistered only while the registry is not sealed.
    if (!FormatRegistrySealed())
      UnregisterFileFormat(p->FileType);
    dlclose(p->libhandle);
  }
  gPlugins.clear();
}

// Runs optional metadata, then ExecuteRead, then takes the size, format and pixel pointer the
// library reports; these fill IOParams and, outside preview, the bitmap.
void PluginReadImage(TStream& Stream, TVxBitmap& Bitmap, TIOParamsVals& IOParams, TProgressRec& Progress,
                     bool Preview) {
  const TVxIOPlugin* p = FindIOPlugin(IOParams.FileType());
  if (p == nullptr)
    return;
  // With a thumbnail requested, a preview read runs first with the flag cleared so it cannot
  // recurse again; an image left in EXIF_Bitmap becomes the result, otherwise the stream is
  // rewound for a full read.
  if (IOParams.GetThumbnail()) {
    if (IOParams.EXIF_Bitmap() != nullptr)
      IOParams.EXIF_Bitmap()->FreeImage();
    IOParams.SetGetThumbnail(false);
    PluginReadImage(Stream, Bitmap, IOParams, Progress, true);
    IOParams.SetGetThumbnail(true);
    if (IOParams.EXIF_Bitmap() != nullptr && !IOParams.EXIF_Bitmap()->IsEmpty()) {
      Bitmap.Assign(*IOParams.EXIF_Bitmap());
      return;
    }
    Stream.SetPosition(0);
  }
  // Lock, buffered stream, user data and context are declared in this order, so the context
  // finalises before the data it points to is gone and the lock is released last.
  std::unique_lock<std::recursive_mutex> lock = LockFormat(*p);
  // 8 KiB of buffering for previews, 1 MiB for full reads.
  TVxBufferedReadStream buffered(Stream, Preview ? 8192 : 1048576, false);
  TPluginUserData data{&Progress, &buffered, &IOParams};
  // Cleared so an abort left from an earlier operation does not stop this one.
  if (Progress.Aborting != nullptr)
    Progress.Aborting->store(false);
  TContext context(*p, data);
  void* handle = context.Handle();
  if (handle == nullptr) {
    Progress.SetAborting();
    return;
  }
  // Read only when the library asks for it, and before ExecuteRead, because ReadMetadata moves the
  // stream and leaves it at 0.
  if (InfoInt(*p, handle, VXP_INFO_TIFFMETADATA, 0) != 0)
    ReadMetadata(buffered, IOParams);
  p->VXP_ExecuteRead(handle, Preview ? VXP_TRUE : VXP_FALSE);

  const int32_t width = InfoInt(*p, handle, VXP_INFO_WIDTH, 0);
  const int32_t height = InfoInt(*p, handle, VXP_INFO_HEIGHT, 0);
  const int32_t pixelFormat = InfoInt(*p, handle, VXP_INFO_PIXELFORMAT, -1);
  const auto* pixels = static_cast<const uint8_t*>(p->VXP_GetInfo(handle, VXP_INFO_DATA));
  // Sizes the image could not hold, or a format we do not know, deliver nothing.
  const bool sizeOk = width > 0 && height > 0 && ImagePixelsAllowed(width, height);
  // Pixel format 0 counts as valid: the library then delivers an encoded file rather than pixels.
  const bool formatOk = pixelFormat >= 0 && pixelFormat <= vx48RGB;
  if (sizeOk) {
    IOParams.SetWidth(width);
    IOParams.SetHeight(height);
    if (p->VXP_GetInfo(handle, VXP_INFO_FULLWIDTH) != nullptr) {
      IOParams.SetOriginalWidth(InfoInt(*p, handle, VXP_INFO_FULLWIDTH, width));
      IOParams.SetOriginalHeight(InfoInt(*p, handle, VXP_INFO_FULLHEIGHT, height));
    } else {
      IOParams.SetOriginalWidth(width);
      IOParams.SetOriginalHeight(height);
    }
  }
  if (formatOk) {
    // Indexed by pixel format; format 5 gives 8 bits and 3 samples.
    static const int kBitsPerSample[] = {0, 1, 8, 8, 16, 8, 32, 8, 16};
    static const int kSamples[] = {0, 1, 1, 1, 1, 3, 1, 4, 3};
    if (pixelFormat > 0) {
      IOParams.SetBitsPerSample(kBitsPerSample[pixelFormat]);
      IOParams.SetSamplesPerPixel(kSamples[pixelFormat]);
    }
  }
  IOParams.FreeColorMap();
  if (Preview)
    return;
  // A bad size or format aborts only a pixel result; an encoded result with data present goes on
  // regardless.
  if (pixels == nullptr || !sizeOk || !formatOk) {
    if (pixels == nullptr || pixelFormat != 0) {
      Progress.SetAborting();
      return;
    }
  }
  if (pixelFormat == 0) {
    const int32_t length = InfoInt(*p, handle, VXP_INFO_DATALENGTH, 0);
    if (length <= 0) {
      Progress.SetAborting();
      return;
    }
    // The general loader decodes the encoded bytes straight into Bitmap, and its parameters
    // replace IOParams.
    TVxMemStream encoded(pixels, length);
    TImageIO decoder;
    decoder.SetAttachedVxBitmap(&Bitmap);
    decoder.LoadFromStream(encoded);
    if (decoder.Aborting())
      Progress.SetAborting();
    IOParams.Assign(decoder.Params());
    return;
  }
  ReceivePixels(pixels, width, height, pixelFormat, Bitmap, IOParams, Progress);
}

// Asks the library whether Stream holds its format; the callbacks get no progress or parameters.
bool PluginTryImage(TStream& Stream, int TryingFormat) {
  const TVxIOPlugin* p = FindIOPlugin(TryingFormat);
  if (p == nullptr)
    return false;
  std::unique_lock<std::recursive_mutex> lock = LockFormat(*p);
  TPluginUserData data{nullptr, &Stream, nullptr};
  TContext context(*p, data);
  return context.Handle() != nullptr && p->VXP_ExecuteTry(context.Handle()) != 0;
}

// Hands size, format and pixels to the library as pointers to locals, which stay valid until
// ExecuteWrite returns.
void PluginWriteImage(TStream& Stream, TVxBitmap& Bitmap, TIOParamsVals& IOParams, TProgressRec& Progress) {
  const TVxIOPlugin* p = FindIOPlugin(IOParams.FileType());
  if (p == nullptr)
    return;
  TPluginUserData data{&Progress, &Stream, &IOParams};
  if (Progress.Aborting != nullptr)
    Progress.Aborting->store(false);
  std::unique_lock<std::recursive_mutex> lock = LockFormat(*p);
  TContext context(*p, data);
  void* handle = context.Handle();
  const int format = Bitmap.PixelFormat();
  // Only formats above vxnull and up to vx48RGB are written.
  if (handle == nullptr || format <= vxnull || format > vx48RGB) {
    Progress.SetAborting();
    return;
  }
  int32_t width = Bitmap.Width();
  int32_t height = Bitmap.Height();
  int32_t pixelFormat = format & 0x7F;
  const size_t rowLength = (static_cast<size_t>(width) * BitsPerPixel(format) + 7) / 8;
  std::vector<uint8_t> buffer(rowLength * static_cast<size_t>(height));
  for (int y = 0; y < height; ++y) {
    uint8_t* row = buffer.data() + rowLength * static_cast<size_t>(y);
    std::memcpy(row, Bitmap.GetScanLine(y), rowLength);
    // Only 24-bit rows are reordered; 48-bit samples go out in memory order.
    if (format == vx24RGB) {
      for (int x = 0; x < width; ++x)
        std::swap(row[x * 3], row[x * 3 + 2]);
    }
  }
  p->VXP_SetInfo(handle, VXP_INFO_WIDTH, &width);
  p->VXP_SetInfo(handle, VXP_INFO_HEIGHT, &height);
  p->VXP_SetInfo(handle, VXP_INFO_PIXELFORMAT, &pixelFormat);
  p->VXP_SetInfo(handle, VXP_INFO_DATA, buffer.data());
  p->VXP_ExecuteWrite(handle);
}

}  // namespace vx
