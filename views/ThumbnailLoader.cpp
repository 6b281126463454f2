// One thumbnail from one file, and the listing of a folder's photos.
#include "views/ThumbnailLoader.h"

#include <sys/stat.h>

#include <algorithm>
#include <limits>
#include <system_error>

#include "imaging/buffer/TVxBitmap.h"
#include "imaging/formats/io/FormatRegistry.h"
#include "imaging/formats/io/ImageIO.h"
#include "imaging/formats/metadata/ExifOrientation.h"
#include "imaging/operations/ImageProc.h"
#include "platform/OwnTemporaries.h"

namespace vx {

namespace {

bool IsRegularFile(const std::filesystem::path& Path) {
  struct stat st {};
  // stat follows links: a loop or a dangling link fails here, a FIFO or device is no regular file.
  return ::stat(Path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool SwapsSides(int32_t Orientation) {
  return Orientation >= 5 && Orientation <= 8;
}

unsigned char Lower(unsigned char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c - 'A' + 'a') : c;
}

}  // namespace

TThumbnailLoader::TThumbnailLoader() : fBitmap(std::make_unique<TVxBitmap>()) {
  fIO = TImageIO::CreateFromBitmap(fBitmap.get());
}

TThumbnailLoader::~TThumbnailLoader() = default;

TThumbnailLoad TThumbnailLoader::Load(const std::filesystem::path& File, int CellSize) {
  TThumbnailLoad result;
  if (CellSize < 1 || !IsRegularFile(File)) {
    return result;
  }
  fBitmap->FreeImage(true);
  // The previous photo's decode may have gone to file storage; a thumbnail-sized image never should.
  fBitmap->SetMinFileSize(std::numeric_limits<int64_t>::max());
  fBitmap->SetLocation(vxMemory);

  TIOParamsVals& params = fIO->Params();
  params.SetGetThumbnail(true);
  // The JPEG reader picks the largest reduction whose result still covers Width x Height.
  params.SetJPEG_Scale(ioJPEG_AUTOCALC);
  params.SetWidth(CellSize);
  params.SetHeight(CellSize);
  params.SetOriginalWidth(0);
  params.SetOriginalHeight(0);
  params.SetEXIF_Orientation(1);
  // The EXIF reader hands its thumbnail over upright already; a decoded JPEG picture is turned here;
  // TIFF turns its own pages by its orientation tag.
  params.SetEnableAdjustOrientation(false);
  params.SetTIFF_EnableAdjustOrientation(true);
  try {
    fIO->LoadFromFileAuto(File);
  } catch (...) {
    // A file that vanished or cannot be opened any more: it leaves the view like any other failure.
    return result;
  }
  if (fIO->Aborting() || fBitmap->IsEmpty()) {
    return result;
  }
  const bool jpeg = params.FileType() == kJPEGFileType;
  // The reader hands the EXIF thumbnail over only when it found one; otherwise it decoded the photo.
  const TVxBitmap* exifThumb = params.EXIF_Bitmap();
  result.FromExifThumbnail = jpeg && exifThumb != nullptr && !exifThumb->IsEmpty();
  result.JpegScale = jpeg && !result.FromExifThumbnail ? params.JPEG_Scale_Used() : 0;
  int ow = params.OriginalWidth() > 0 ? params.OriginalWidth() : params.Width();
  int oh = params.OriginalHeight() > 0 ? params.OriginalHeight() : params.Height();
  if (ow <= 0 || oh <= 0) {
    ow = fBitmap->Width();
    oh = fBitmap->Height();
  }
  if (jpeg) {
    const int32_t orientation = params.EXIF_Orientation();
    if (!result.FromExifThumbnail) {
      ApplyExifOrientation(*fBitmap, orientation);
    }
    if (SwapsSides(orientation)) {
      std::swap(ow, oh);
    }
  } else if (SwapsSides(params.TIFF_Orientation()) && params.FileType() == kTIFFFileType) {
    std::swap(ow, oh);
  }
  result.OriginalWidth = ow;
  result.OriginalHeight = oh;

  if (fBitmap->PixelFormat() != vx24RGB && !fBitmap->SetPixelFormat(vx24RGB)) {
    return result;
  }
  const int w = fBitmap->Width();
  const int h = fBitmap->Height();
  auto thumb = std::make_unique<TVxBitmap>();
  thumb->SetMinFileSize(std::numeric_limits<int64_t>::max());
  thumb->SetLocation(vxMemory);
  if (w > CellSize || h > CellSize) {
    // Aspect kept; the longer side becomes the cell, the shorter at least one pixel.
    const int64_t nw = w >= h ? CellSize : std::max<int64_t>(1, int64_t{w} * CellSize / h);
    const int64_t nh = h > w ? CellSize : std::max<int64_t>(1, int64_t{h} * CellSize / w);
    auto proc = TImageProc::CreateFromBitmap(fBitmap.get());
    proc->ResampleTo(*thumb, static_cast<int>(nw), static_cast<int>(nh), rfTriangle, false);
    if (thumb->IsEmpty()) {
      return result;
    }
  } else {
    fBitmap->SwitchTo(*thumb);
  }
  fBitmap->FreeImage(true);
  result.Bitmap = std::move(thumb);
  result.Ok = true;
  return result;
}

bool IsThumbnailCandidate(const std::filesystem::path& Path) {
  // A save, copy or turn of ours in progress (or killed) is no photo of the folder.
  return IsReadableFile(Path, false) && !platform::IsOwnTemporaryName(Path.filename().string()) &&
         IsRegularFile(Path);
}

bool ThumbnailNameLess(const std::string& A, const std::string& B) {
  const size_t n = std::min(A.size(), B.size());
  for (size_t i = 0; i < n; ++i) {
    const unsigned char a = Lower(static_cast<unsigned char>(A[i]));
    const unsigned char b = Lower(static_cast<unsigned char>(B[i]));
    if (a != b) {
      return a < b;
    }
  }
  if (A.size() != B.size()) {
    return A.size() < B.size();
  }
  return A < B;
}

void ListThumbnailFolder(const std::filesystem::path& Folder, const std::atomic<bool>& Cancel,
                         size_t ChunkSize,
                         const std::function<void(std::vector<std::filesystem::path>&& Chunk)>& OnChunk) {
  std::vector<std::string> names;
  std::error_code ec;
  std::filesystem::directory_iterator it(Folder, ec);
  const std::filesystem::directory_iterator end;
  while (!ec && it != end && !Cancel.load(std::memory_order_relaxed)) {
    const std::filesystem::path& p = it->path();
    // The extension first: most files of a photo folder are decided without a system call.
    if (IsThumbnailCandidate(p)) {
      names.push_back(p.filename().string());
    }
    it.increment(ec);
  }
  std::sort(names.begin(), names.end(), ThumbnailNameLess);
  ChunkSize = std::max<size_t>(1, ChunkSize);
  for (size_t i = 0; i < names.size() && !Cancel.load(std::memory_order_relaxed); i += ChunkSize) {
    std::vector<std::filesystem::path> chunk;
    const size_t last = std::min(names.size(), i + ChunkSize);
    chunk.reserve(last - i);
    for (size_t k = i; k < last; ++k) {
      chunk.push_back(Folder / names[k]);
    }
    OnChunk(std::move(chunk));
  }
}

}  // namespace vx
