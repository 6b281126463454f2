// The process-wide table of image formats: numbers, names, extensions and what can be done with each.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace vx {

class TStream;
class TVxBitmap;
class TIOParamsVals;
struct TProgressRec;

// Format numbers the I/O code and the detector name. Plug-in formats are kPluginFileTypeBase + n.
inline constexpr int kTIFFFileType = 1;
inline constexpr int kGIFFileType = 2;
inline constexpr int kJPEGFileType = 3;
inline constexpr int kPCXFileType = 4;
inline constexpr int kBMPFileType = 5;
inline constexpr int kICOFileType = 6;
inline constexpr int kCURFileType = 7;
inline constexpr int kPNGFileType = 8;
inline constexpr int kWMFFileType = 9;
inline constexpr int kEMFFileType = 10;
inline constexpr int kTGAFileType = 11;
inline constexpr int kPXMFileType = 12;
inline constexpr int kJP2FileType = 13;
inline constexpr int kJ2KFileType = 14;
inline constexpr int kAVIFileType = 15;
inline constexpr int kWBMPFileType = 16;
inline constexpr int kPSFileType = 17;
inline constexpr int kPDFFileType = 18;
inline constexpr int kDCXFileType = 19;
inline constexpr int kRAWFileType = 20;
inline constexpr int kBMPRAWFileType = 21;
inline constexpr int kPSDFileType = 24;
inline constexpr int kVXVFileType = 25;
inline constexpr int kLYRFileType = 26;
inline constexpr int kALLFileType = 27;
inline constexpr int kDICOMFileType = 28;
inline constexpr int kHDPFileType = 29;
inline constexpr int kPluginFileTypeBase = 4096;

// Pages of the platform's format-options dialog; carried with the entries, not used here.
enum TPreviewParam { ppALL, ppAUTO, ppJPEG, ppTIFF, ppGIF, ppBMP, ppPCX, ppPNG, ppTGA, ppJ2000 };
// A set of TPreviewParam, one bit per member.
using TPreviewParams = uint32_t;
constexpr TPreviewParams PreviewPage(TPreviewParam Page) {
  return TPreviewParams{1} << Page;
}

using TVxReadImageStream = std::function<void(TStream& Stream, TVxBitmap& Bitmap, TIOParamsVals& IOParams,
                                              TProgressRec& Progress, bool Preview)>;
using TVxWriteImageStream =
    std::function<void(TStream& Stream, TVxBitmap& Bitmap, TIOParamsVals& IOParams, TProgressRec& Progress)>;
// A content test: true when the stream, at its position, holds the format TryingFormat.
using TVxTryImageStream = std::function<bool(TStream& Stream, int TryingFormat)>;

// One registry entry. An empty function means the format cannot be read, written or tested. The entries
// of the program's own formats carry placeholders that only mark what can be done: the I/O object
// dispatches them by number. Plug-in entries carry working functions.
struct TVxFileFormatInfo {
  int FileType = 0;
  std::string FullName;
  // Upper case without dots, separated by ";", no trailing ";".
  std::string Extensions;
  bool InternalFormat = false;
  TPreviewParams DialogPage = 0;
  TVxReadImageStream ReadFunction;
  TVxWriteImageStream WriteFunction;
  TVxTryImageStream TryFunction;
};

// The registry has three phases. At start-up, on the main thread alone, it is filled
// (RegisterDefaultFileFormats), trimmed and extended (UnregisterFileFormat, RegisterFileFormat); then
// SealFormatRegistry freezes it. From then on it is only read, from any thread and without a lock:
// readers get const entries, and the two changing calls refuse. FreeFormatRegistry empties it at program
// end, after every thread that loads or saves has been joined, and reopens it for a new start-up.

// Adds the program's own formats in their fixed order; false, with nothing added, when the registry is
// sealed or not empty.
bool RegisterDefaultFileFormats();

// Appends an entry; false when the registry is sealed or already has an entry of that number.
bool RegisterFileFormat(TVxFileFormatInfo Entry);
// Removes the entry of that number; false when sealed or when there is none.
bool UnregisterFileFormat(int FileType);

void SealFormatRegistry();
bool FormatRegistrySealed();
void FreeFormatRegistry();

// The entries in list order.
std::vector<const TVxFileFormatInfo*> FileFormatList();
const TVxFileFormatInfo* FindFormatByType(int FileType);
// The first entry, in list order, with Ext among its extensions, compared without regard to case and
// with one leading dot removed: "JPG", ".jpg" and "jpg" find the JPEG entry. Null when none.
const TVxFileFormatInfo* FindFormatByExtension(std::string_view Ext);
// The pieces of the entry's extension list before the first empty one; 0 without an entry.
int GetExtensionCount(int FileType);
// The Index-th (from 0) extension, as listed (upper case); empty when there is none.
std::string GetExtension(int FileType, int Index);

// "*.ext;*.ext..." in list order, lower case, of every extension of every entry that can be read (with
// ForReading) or written (with ForWriting); WithVideo adds the video extensions. Empty when nothing fits.
std::string BuildExtensionMask(bool ForReading, bool ForWriting, bool WithVideo);
// True when FileName ends in one of the mask's "*.ext" patterns, compared without regard to case, so
// "IMG_0001.JPG" matches a mask that holds "*.jpg".
bool MatchesExtensionMask(std::string_view FileName, std::string_view Mask);

// The video extensions the thumbnail view shows besides images.
inline constexpr std::string_view kReadableVideoExtensions = "*.avi;*.mpe;*.mpg;*.mpeg;*.wmv;";

// True when the file's extension, in any case, names a format that can be read, or, with AllowVideo, a
// video extension.
bool IsReadableFile(const std::filesystem::path& FileName, bool AllowVideo);

}  // namespace vx
