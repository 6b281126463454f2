// One thumbnail from one file, and the listing of a folder's photos: plain code the view's threads run.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "imaging/buffer/TVxBitmap.h"

namespace vx {

class TImageIO;

// What a load gives: a 24-bit picture upright and no larger than the cell in either direction, and the
// photo's own size (upright as well) for the caption. Ok is false when the file cannot be shown.
struct TThumbnailLoad {
  bool Ok = false;
  std::unique_ptr<TVxBitmap> Bitmap;
  int OriginalWidth = 0;
  int OriginalHeight = 0;
  // The picture came from the EXIF thumbnail, without decoding the photo.
  bool FromExifThumbnail = false;
  // The reduction of a decoded JPEG (1, 2, 4 or 8); 0 for other files and EXIF thumbnails.
  int JpegScale = 0;
};

// A loader keeps one I/O object for all its loads, so one loader belongs to one thread.
class TThumbnailLoader {
 public:
  TThumbnailLoader();
  ~TThumbnailLoader();
  TThumbnailLoader(const TThumbnailLoader&) = delete;
  TThumbnailLoader& operator=(const TThumbnailLoader&) = delete;

  // The reader is chosen by content (a plug-in's extension goes to the plug-in, unknown content by the
  // extension). A JPEG gives its EXIF thumbnail when it has one, else a decode at the smallest scale
  // that still covers the cell. Anything but a regular file is refused before it is opened.
  TThumbnailLoad Load(const std::filesystem::path& File, int CellSize);

 private:
  std::unique_ptr<TVxBitmap> fBitmap;
  std::unique_ptr<TImageIO> fIO;
};

// True when Path names a regular file (a link is followed; a dangling link, a loop, a FIFO, a device or a
// socket is not one) whose extension the format registry can read. Video is never listed, nor a hidden
// temporary file of ours (a save, copy or turn under way or killed).
bool IsThumbnailCandidate(const std::filesystem::path& Path);

// The order of a folder's thumbnails: by file name, letters compared without regard to ASCII case, then
// byte by byte, so that the order never depends on the locale.
bool ThumbnailNameLess(const std::string& A, const std::string& B);

// Lists the candidates directly inside Folder (no recursion), sorted, and hands them over in chunks of
// at most ChunkSize, in order. Stops early when Cancel is set. Errors reading the folder end the list.
void ListThumbnailFolder(const std::filesystem::path& Folder, const std::atomic<bool>& Cancel,
                         size_t ChunkSize,
                         const std::function<void(std::vector<std::filesystem::path>&& Chunk)>& OnChunk);

}  // namespace vx
