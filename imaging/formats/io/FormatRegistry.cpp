// Format registry: the start-up table, look-ups by number and extension, and the extension masks.
#include "imaging/formats/io/FormatRegistry.h"

#include <atomic>
#include <memory>

#include "imaging/formats/common/NameRoutines.h"

namespace vx {

namespace {

// Written only before the seal and after the free, both on the main thread with no loader running;
// read freely in between.
struct TRegistryState {
  // Entries are held through pointers to const heap objects, so a pointer from FileFormatList or a
  // finder stays valid when the vector grows or another entry is erased. Vector order is
  // registration order, and the extension look-up and the masks follow it.
  std::vector<std::unique_ptr<const TVxFileFormatInfo>> Entries;
  // Stored with release and loaded with acquire, so a thread that sees true also sees every entry
  // written before the seal.
  std::atomic<bool> Sealed{false};
};

// The state is built on first call, with initialisation made thread-safe by the language, and
// lives to program end.
TRegistryState& State() {
  static TRegistryState state;
  return state;
}

struct TDefaultFormat {
  int FileType;
  const char* FullName;
  const char* Extensions;
  bool CanRead;
  bool CanWrite;
  TPreviewParams DialogPage;
};

// In list order. Camera RAW (20) is taken out again by the main window before the camera-RAW plug-in
// registers its own entries; HD Photo (29) has no imaging component here and is never registered.
const TDefaultFormat kDefaultFormats[] = {
    {kTIFFFileType, "TIFF Bitmap", "TIF;TIFF;FAX;G3N;G3F;XIF", true, true, PreviewPage(ppTIFF)},
    {kGIFFileType, "CompuServe Bitmap", "GIF", true, true, PreviewPage(ppGIF)},
    {kJPEGFileType, "JPEG Bitmap", "JPG;JPEG;JPE;JIF", true, true, PreviewPage(ppJPEG)},
    {kPCXFileType, "PaintBrush", "PCX", true, true, PreviewPage(ppPCX)},
    {kBMPFileType, "Windows Bitmap", "BMP;DIB;RLE", true, true, PreviewPage(ppBMP)},
    {kBMPRAWFileType, "Raw Bitmap", "", true, true, 0},
    {kICOFileType, "Windows Icon", "ICO", true, true, 0},
    {kCURFileType, "Windows Cursor", "CUR", true, false, 0},
    {kPNGFileType, "Portable Network Graphics", "PNG", true, true, PreviewPage(ppPNG)},
    {kDICOMFileType, "DICOM Bitmap", "DCM;DIC;DICOM;V2", true, false, 0},
    {kWMFFileType, "Windows Metafile", "WMF", true, false, 0},
    {kEMFFileType, "Enhanced Windows Metafile", "EMF", true, false, 0},
    {kTGAFileType, "Targa Bitmap", "TGA;TARGA;VDA;ICB;VST;PIX", true, true, PreviewPage(ppTGA)},
    {kPXMFileType, "Portable Pixmap, GrayMap, BitMap", "PXM;PPM;PGM;PBM", true, true, 0},
    {kWBMPFileType, "Wireless Bitmap", "WBMP", true, true, 0},
    {kJP2FileType, "JPEG2000", "JP2", true, true, PreviewPage(ppJ2000)},
    {kJ2KFileType, "JPEG2000 Code Stream", "J2K;JPC;J2C", true, true, PreviewPage(ppJ2000)},
    {kPSFileType, "PostScript Level 2", "PS;EPS", false, true, 0},
    {kPDFFileType, "Adobe PDF", "PDF", false, true, 0},
    {kDCXFileType, "Multipage PCX", "DCX", true, true, 0},
    {kRAWFileType, "Camera RAW", "CRW;CR2;NEF;RAW;PEF;RAF;X3F;BAY;ORF;SRF;MRW;DCR;SR2", true, false, 0},
    {kPSDFileType, "Photoshop PSD", "PSD", true, true, 0},
    {kVXVFileType, "Vectorial objects", "VXV", true, true, 0},
    {kLYRFileType, "Layers", "LYR", true, true, 0},
    {kALLFileType, "Layers and objects", "ALL", true, true, 0},
};

// The read and write lambdas do nothing; they only make the functions non-empty, which is what the
// masks and IsReadableFile test. PostScript, with CanRead false, gets no ReadFunction, so PS and
// EPS stay out of a reading mask.
TVxFileFormatInfo MakeInternalEntry(const TDefaultFormat& Format) {
  TVxFileFormatInfo entry;
  entry.FileType = Format.FileType;
  entry.FullName = Format.FullName;
  entry.Extensions = Format.Extensions;
  entry.InternalFormat = true;
  entry.DialogPage = Format.DialogPage;
  if (Format.CanRead) {
    entry.ReadFunction = [](TStream&, TVxBitmap&, TIOParamsVals&, TProgressRec&, bool) {};
  }
  if (Format.CanWrite) {
    entry.WriteFunction = [](TStream&, TVxBitmap&, TIOParamsVals&, TProgressRec&) {};
  }
  entry.TryFunction = [](TStream&, int) { return false; };
  return entry;
}

// The pieces of an extension list up to the first empty one.
std::vector<std::string_view> SplitExtensions(std::string_view List) {
  // "TIF;TIFF" gives {"TIF", "TIFF"}; "" gives nothing, so Raw Bitmap has no extension; "A;;B"
  // gives {"A"} only. The pieces view into List and live only as long as the string behind it.
  std::vector<std::string_view> pieces;
  while (true) {
    // Without a ';' the cut is npos and substr takes the whole rest as the last piece.
    const size_t cut = List.find(';');
    const std::string_view piece = List.substr(0, cut);
    if (piece.empty()) {
      break;
    }
    pieces.push_back(piece);
    if (cut == std::string_view::npos) {
      break;
    }
    List.remove_prefix(cut + 1);
  }
  return pieces;
}

}  // namespace

bool RegisterDefaultFileFormats() {
  TRegistryState& state = State();
  // Refusing a non-empty registry keeps the defaults from being added twice; after
  // FreeFormatRegistry both tests pass again.
  if (state.Sealed.load(std::memory_order_acquire) || !state.Entries.empty()) {
    return false;
  }
  for (const TDefaultFormat& format : kDefaultFormats) {
    state.Entries.push_back(std::make_unique<const TVxFileFormatInfo>(MakeInternalEntry(format)));
  }
  return true;
}

bool RegisterFileFormat(TVxFileFormatInfo Entry) {
  TRegistryState& state = State();
  // Only the number must be unique; an extension already listed by an earlier entry is accepted
  // but never found by FindFormatByExtension, which returns the first match.
  if (state.Sealed.load(std::memory_order_acquire) || FindFormatByType(Entry.FileType) != nullptr) {
    return false;
  }
  state.Entries.push_back(std::make_unique<const TVxFileFormatInfo>(std::move(Entry)));
  return true;
}

bool UnregisterFileFormat(int FileType) {
  TRegistryState& state = State();
  if (state.Sealed.load(std::memory_order_acquire)) {
    return false;
  }
  // Numbers are unique, so the first match is the only one; pointers to the erased entry dangle
  // afterwards.
  for (auto it = state.Entries.begin(); it != state.Entries.end(); ++it) {
    if ((*it)->FileType == FileType) {
      state.Entries.erase(it);
      return true;
    }
  }
  return false;
}

void SealFormatRegistry() {
  State().Sealed.store(true, std::memory_order_release);
}

bool FormatRegistrySealed() {
  return State().Sealed.load(std::memory_order_acquire);
}

void FreeFormatRegistry() {
  TRegistryState& state = State();
  // Destroys every entry: any pointer from FileFormatList or the finders dangles from here on.
  state.Entries.clear();
  state.Entries.shrink_to_fit();
  state.Sealed.store(false, std::memory_order_release);
}

// The caller gets its own vector of pointers; later registrations do not change it.
std::vector<const TVxFileFormatInfo*> FileFormatList() {
  std::vector<const TVxFileFormatInfo*> list;
  list.reserve(State().Entries.size());
  for (const auto& entry : State().Entries) {
    list.push_back(entry.get());
  }
  return list;
}

const TVxFileFormatInfo* FindFormatByType(int FileType) {
  for (const auto& entry : State().Entries) {
    if (entry->FileType == FileType) {
      return entry.get();
    }
  }
  return nullptr;
}

const TVxFileFormatInfo* FindFormatByExtension(std::string_view Ext) {
  // Only one dot goes: "..jpg" becomes ".jpg" and finds nothing.
  if (!Ext.empty() && Ext.front() == '.') {
    Ext.remove_prefix(1);
  }
  if (Ext.empty()) {
    return nullptr;
  }
  // Both sides are lowered, so "JPG" and "jpg" both meet the listed "JPG".
  const std::string wanted = LowerCaseAscii(Ext);
  for (const auto& entry : State().Entries) {
    for (std::string_view piece : SplitExtensions(entry->Extensions)) {
      if (LowerCaseAscii(piece) == wanted) {
        return entry.get();
      }
    }
  }
  return nullptr;
}

int GetExtensionCount(int FileType) {
  const TVxFileFormatInfo* entry = FindFormatByType(FileType);
  // The count stops at the first empty piece, as SplitExtensions does: Raw Bitmap gives 0.
  return entry == nullptr ? 0 : static_cast<int>(SplitExtensions(entry->Extensions).size());
}

std::string GetExtension(int FileType, int Index) {
  const TVxFileFormatInfo* entry = FindFormatByType(FileType);
  // A negative Index or an unknown number gives an empty string, as does an Index past the last
  // piece.
  if (entry == nullptr || Index < 0) {
    return {};
  }
  const std::vector<std::string_view> pieces = SplitExtensions(entry->Extensions);
  return static_cast<size_t>(Index) < pieces.size() ? std::string(pieces[static_cast<size_t>(Index)])
                                                    : std::string();
}

std::string BuildExtensionMask(bool ForReading, bool ForWriting, bool WithVideo) {
  std::string mask;
  for (const auto& entry : State().Entries) {
    // An entry is kept when it has any requested capability; with both flags false only the video
    // list, if asked for, remains.
    if (!((ForReading && entry->ReadFunction) || (ForWriting && entry->WriteFunction))) {
      continue;
    }
    for (std::string_view piece : SplitExtensions(entry->Extensions)) {
      // Each piece ends in ';', which the trim at the end relies on.
      mask += "*.";
      mask += LowerCaseAscii(piece);
      mask += ';';
    }
  }
  if (WithVideo) {
    // Reading takes the whole video list, which also ends in ';'; writing offers AVI alone.
    mask += ForReading ? kReadableVideoExtensions : std::string_view("*.avi;");
  }
  // Drops the last ';': "*.tif;*.tiff;" becomes "*.tif;*.tiff".
  if (!mask.empty()) {
    mask.pop_back();
  }
  return mask;
}

bool MatchesExtensionMask(std::string_view FileName, std::string_view Mask) {
  const std::string name = LowerCaseAscii(FileName);
  while (!Mask.empty()) {
    const size_t cut = Mask.find(';');
    std::string_view pattern = Mask.substr(0, cut);
    // Mask advances before the tests, so the continue below cannot loop on the same pattern.
    Mask = cut == std::string_view::npos ? std::string_view() : Mask.substr(cut + 1);
    // Empty pieces from ";;" and a lone "*" are skipped; "*" would otherwise match every name.
    if (pattern.size() < 2 || pattern.front() != '*') {
      continue;
    }
    // The suffix keeps the dot: "*.mpg" gives ".mpg", which "x.mpg" ends in and "x.pg" does not.
    pattern.remove_prefix(1);
    const std::string suffix = LowerCaseAscii(pattern);
    if (name.size() >= suffix.size() &&
        name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0) {
      return true;
    }
  }
  return false;
}

bool IsReadableFile(const std::filesystem::path& FileName, bool AllowVideo) {
  const std::string name = FileName.string();
  // Whole extensions only: "x.pg" is no video although ".pg;" occurs inside "*.mpg;".
  if (AllowVideo && MatchesExtensionMask(name, kReadableVideoExtensions)) {
    return true;
  }
  // FindFormatByExtension accepts the extension with or without its leading dot and in any case.
  const TVxFileFormatInfo* entry = FindFormatByExtension(ExtractLowerExt(name, false));
  // A found entry is readable only with a ReadFunction: a ".pdf" file is found but gives false.
  return entry != nullptr && static_cast<bool>(entry->ReadFunction);
}

}  // namespace vx
