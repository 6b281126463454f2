// Quarter turns of photo files as they are shown (EXIF orientation included), deletes, and the worker.
#include "workspace/browser/ImageActionsThread.h"

#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <system_error>

#include "imaging/buffer/TVxBitmap.h"
#include "imaging/formats/common/BufferedStreams.h"
#include "imaging/formats/common/FileStream.h"
#include "imaging/formats/common/SaveStream.h"
#include "imaging/formats/gif/GifTurn.h"
#include "imaging/formats/io/FormatRegistry.h"
#include "imaging/formats/io/ImageIO.h"
#include "imaging/formats/jpeg/JpegTransform.h"
#include "imaging/formats/metadata/ExifOrientation.h"
#include "imaging/formats/tiff/TIFFWriter.h"
#include "platform/FileOps.h"
#include "platform/OwnTemporaries.h"
#include "workspace/browser/JpegOrientationTag.h"

namespace vx {

namespace {

// The eight turns and mirrors as 2 x 2 matrices on (x, y) with y pointing down, indexed by the EXIF
// orientation that asks for them (index 0 unused).
using Matrix = std::array<int, 4>;
constexpr std::array<Matrix, 9> kOrientationMatrix = {{
    {1, 0, 0, 1},    // unused
    {1, 0, 0, 1},    // 1 upright
    {-1, 0, 0, 1},   // 2 mirrored left-right
    {-1, 0, 0, -1},  // 3 half turn
    {1, 0, 0, -1},   // 4 mirrored top-bottom
    {0, 1, 1, 0},    // 5 transposed
    {0, -1, 1, 0},   // 6 quarter turn clockwise
    {0, -1, -1, 0},  // 7 transversed
    {0, 1, -1, 0},   // 8 quarter turn anticlockwise
}};
// The JPEG transform code of each orientation's operation.
constexpr std::array<int, 9> kJpegCode = {0,
                                          0,
                                          kJpegFlipHorizontal,
                                          kJpegRotate180,
                                          kJpegFlipVertical,
                                          kJpegTranspose,
                                          kJpegRotate90,
                                          kJpegTransverse,
                                          kJpegRotate270};

Matrix Multiply(const Matrix& a, const Matrix& b) {
  return {a[0] * b[0] + a[1] * b[2], a[0] * b[1] + a[1] * b[3], a[2] * b[0] + a[3] * b[2],
          a[2] * b[1] + a[3] * b[3]};
}

std::mutex gHookMutex;
std::function<void(size_t)> gBeforeEachFile;

constexpr const char* kFolderGone = "its folder is no longer there";

bool FolderStillThere(const std::filesystem::path& FileName) {
  struct stat st {};
  const std::filesystem::path folder = FileName.has_parent_path() ? FileName.parent_path() : ".";
  return stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

int ComposedOrientation(int Orientation, TImageAction Action) {
  if (Orientation < 1 || Orientation > 8) {
    Orientation = 1;
  }
  const Matrix& turn = kOrientationMatrix[Action == iaRotateLeft ? 8 : 6];
  const Matrix composed = Multiply(turn, kOrientationMatrix[static_cast<size_t>(Orientation)]);
  for (int o = 1; o <= 8; ++o) {
    if (kOrientationMatrix[static_cast<size_t>(o)] == composed) {
      return o;
    }
  }
  return 1;  // not reached: the eight form a group
}

int ComposedJpegTransform(int Orientation, TImageAction Action) {
  return kJpegCode[static_cast<size_t>(ComposedOrientation(Orientation, Action))];
}

namespace {

bool ReadWholeFile(const std::filesystem::path& FileName, std::string& Data) {
  std::ifstream in(FileName, std::ios::binary);
  if (!in) {
    return false;
  }
  Data.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

}  // namespace

bool ResetJpegOrientation(const std::filesystem::path& FileName, int* WriteError) {
  if (WriteError != nullptr) {
    *WriteError = 0;
  }
  std::string data;
  if (!ReadWholeFile(FileName, data) || !SetJpegOrientationUpright(data)) {
    return false;
  }
  return platform::WriteFileAtomically(platform::FollowLinksForSave(FileName), data, WriteError);
}

namespace {

// What the user is told of a turn that could not be written back: the system's words when it gave any.
bool WriteBackFailed(int Error, std::string* Reason) {
  if (Reason != nullptr) {
    *Reason = Error != 0 ? "it could not be written back: " + std::system_category().message(Error)
                         : std::string("it could not be turned and written back");
  }
  return false;
}

// Turns the pixels of a loaded picture as shown (its orientation Orientation) a quarter turn; false
// when the turn could not be had.
bool TurnLoaded(TVxBitmap& Bitmap, TIOParamsVals& Params, int Orientation, TImageAction Action) {
  const int width = Bitmap.Width();
  const int height = Bitmap.Height();
  const int composed = ComposedOrientation(Orientation, Action);
  ApplyExifOrientation(Bitmap, composed);
  if (composed >= 5 && Bitmap.Width() == width && Bitmap.Height() == height && width != height) {
    return false;  // no memory for the turn
  }
  if (Orientation != 0) {
    Params.SetEXIF_Orientation(1);
  }
  return true;
}

// Every frame of a GIF on its own indices: delays, places, disposal, palettes and loops stay.
bool TurnGifFile(const std::filesystem::path& FileName, TImageAction Action, std::string* Reason) {
  std::string data;
  if (!ReadWholeFile(FileName, data)) {
    if (Reason != nullptr) {
      *Reason = "it could not be read";
    }
    return false;
  }
  std::vector<uint8_t> in(data.begin(), data.end());
  data.clear();
  std::vector<uint8_t> out;
  std::string why;
  if (!TurnGIFData(in, Action == iaRotateRight, out, why)) {
    if (Reason != nullptr) {
      *Reason = "its frames could not all be turned: " + why;
    }
    return false;
  }
  int error = 0;
  return platform::WriteFileAtomically(
             platform::FollowLinksForSave(FileName),
             std::string_view(reinterpret_cast<const char*>(out.data()), out.size()), &error) ||
         WriteBackFailed(error, Reason);
}

// The TIFF writer links each new page in by reading the structure written so far; this buffers the
// writes and lets those reads through once the buffer is out.
class TPagesStream : public TVxBufferedWriteStream {
 public:
  explicit TPagesStream(TStream& Target) : TVxBufferedWriteStream(Target, 1 << 16), fTarget(Target) {}
  int64_t Read(void* Buffer, int64_t Count) override {
    if (!Flush()) {
      return 0;
    }
    return fTarget.Read(Buffer, Count);
  }

 private:
  TStream& fTarget;
};

// Every page of a TIFF, one after another, into a new file that replaces the old one whole. WriteError
// holds the system's error number when the new file could not be made, written or put in place, else 0.
bool TurnTiffPages(const std::filesystem::path& FileName, int Pages, TImageAction Action, int& WriteError) {
  WriteError = 0;
  platform::AtomicFileWriter target(platform::FollowLinksForSave(FileName));
  if (!target.Ok()) {
    WriteError = target.Error();
    return false;
  }
  bool ok = true;
  try {
    TVxWideFileStream file(target.Handle(), FileName);
    TVxSaveStream checked(file);
    try {
      TPagesStream stream(checked);
      for (int page = 0; page < Pages && ok; ++page) {
        TVxBitmap bitmap;
        std::unique_ptr<TImageIO> io = TImageIO::CreateFromBitmap(&bitmap);
        io->Params().SetImageIndex(page);
        io->LoadFromFile(FileName, kTIFFFileType);
        if (io->Aborting() || bitmap.IsEmpty() || io->Params().ImageCount() != Pages) {
          ok = false;
          break;
        }
        TIOParamsVals& params = io->Params();
        if (!TurnLoaded(bitmap, params, params.EXIF_Orientation(), Action)) {
          ok = false;
          break;
        }
        params.SetTIFF_ImageIndex(page);
        std::atomic<bool> aborting{false};
        TProgressRec progress;
        progress.Aborting = &aborting;
        ok = WriteTIFFImage(stream, page > 0, &bitmap, progress, params) == page + 1 && !aborting.load();
      }
      ok = ok && stream.Flush();
    } catch (...) {
      ok = false;
    }
    // A writer that gave up after a short write (its own way, or by throwing) still tells the system's
    // reason.
    WriteError = checked.Error();
  } catch (...) {
    ok = false;
  }
  if (!ok) {
    target.Abandon();
    return false;
  }
  if (!target.Commit()) {
    WriteError = target.Error();
    return false;
  }
  return true;
}

// An animated PNG's frames live in chunks a plain PNG reader passes over; turning its first picture
// alone would drop them.
bool IsAnimatedPng(const std::filesystem::path& FileName) {
  std::ifstream in(FileName, std::ios::binary);
  char head[8];
  if (!in.read(head, 8)) {
    return false;
  }
  for (;;) {
    unsigned char chunk[8];
    if (!in.read(reinterpret_cast<char*>(chunk), 8)) {
      return false;
    }
    const uint32_t length = (uint32_t(chunk[0]) << 24) | (uint32_t(chunk[1]) << 16) |
                            (uint32_t(chunk[2]) << 8) | uint32_t(chunk[3]);
    const std::string type(reinterpret_cast<const char*>(chunk + 4), 4);
    if (type == "acTL") {
      return true;
    }
    if (type == "IDAT" || type == "IEND") {
      return false;
    }
    if (!in.seekg(std::streamoff(length) + 4, std::ios::cur)) {
      return false;
    }
  }
}

}  // namespace

bool RotatePhotoFile(const std::filesystem::path& FileName, TImageAction Action, std::string* Reason) {
  if (Action != iaRotateLeft && Action != iaRotateRight) {
    return false;
  }
  auto refuse = [&](std::string Why) {
    if (Reason != nullptr) {
      *Reason = std::move(Why);
    }
    return false;
  };
  try {
    TVxBitmap bitmap;
    std::unique_ptr<TImageIO> io = TImageIO::CreateFromBitmap(&bitmap);
    io->LoadFromFile(FileName);
    if (io->Aborting()) {
      return refuse("it could not be read");
    }
    const int orientation = io->Params().EXIF_Orientation();
    const int type = io->Params().FileType();
    if (type == kJPEGFileType) {
      const int code = ComposedJpegTransform(orientation, Action);
      int error = 0;
      const bool turned =
          code == 0 ? ResetJpegOrientation(FileName, &error)
                    : TransformJpegFile(FileName, code, false, true, TJpegCutRect{}, kJpegCopyAll, &error);
      return turned || WriteBackFailed(error, Reason);
    }
    const int pictures = io->Params().ImageCount();
    if (pictures > 1) {
      bitmap.FreeImage();
      if (type == kGIFFileType) {
        return TurnGifFile(FileName, Action, Reason);
      }
      if (type == kTIFFFileType) {
        int error = 0;
        return TurnTiffPages(FileName, pictures, Action, error) ||
               (error != 0 ? WriteBackFailed(error, Reason)
                           : refuse("its " + std::to_string(pictures) + " pages could not all be turned"));
      }
      return refuse("it holds " + std::to_string(pictures) + " pictures, which cannot all be written back");
    }
    if (type == kPNGFileType && IsAnimatedPng(FileName)) {
      return refuse("it is an animated PNG, whose frames cannot be written back");
    }
    if (!TurnLoaded(bitmap, io->Params(), orientation, Action)) {
      return refuse("there was not enough memory to turn it");
    }
    try {
      io->SaveToFile(FileName);
    } catch (...) {
      // A file that cannot even be made beside the photo (a read-only folder) comes as an exception; the
      // system's reason is the save's all the same.
      return WriteBackFailed(io->LastSaveError(), Reason);
    }
    return !io->Aborting() || WriteBackFailed(io->LastSaveError(), Reason);
  } catch (...) {
    return refuse("it could not be turned");
  }
}

std::string RotateRefusalMessage(const std::vector<TRotateRefusal>& Refusals) {
  return FileFailuresMessage(
      Refusals.size() == 1
          ? std::string("1 photo was not rotated and is left as it was.")
          : std::to_string(Refusals.size()) + " photos were not rotated and are left as they were.",
      Refusals);
}

std::string DeleteFailureMessage(const std::vector<TFileFailure>& Failures) {
  return FailuresByReasonMessage(Failures, [](size_t Count, const std::string& Reason) {
    return CountedPhotos(Count, "not deleted",
                         Reason == kFolderGone && Count > 1 ? "their folder is no longer there" : Reason);
  });
}

std::vector<TRotateRefusal> TImageActionsThread::Refusals() const {
  std::lock_guard lock(fRefusalsLock);
  return fRefusals;
}

TImageActionsThread::TImageActionsThread(platform::Dispatcher& Owner,
                                         std::vector<std::filesystem::path> FilesList,
                                         TImageAction ActionType, TProgressReporter Reporter)
    : fList(std::move(FilesList)), fAction(ActionType), fReporter(Reporter), fWorker(Owner) {}

TImageActionsThread::~TImageActionsThread() {
  CancelAndJoin();
}

void TImageActionsThread::Start() {
  fWorker.Start({[this] { Execute(); }});
}

void TImageActionsThread::CancelAndJoin() {
  fWorker.Cancel();
  fWorker.Join();
}

void TImageActionsThread::SetBeforeEachFileForTests(std::function<void(size_t Index)> Hook) {
  std::lock_guard lock(gHookMutex);
  gBeforeEachFile = std::move(Hook);
}

void TImageActionsThread::ProcessFile(const std::filesystem::path& FileName) {
  switch (fAction) {
    case iaRotateLeft:
    case iaRotateRight: {
      // A turn killed earlier (or a save or import) may have left files of ours here that nobody holds.
      const std::filesystem::path folder = platform::FolderOf(platform::FollowLinksForSave(FileName));
      if (fSwept.insert(folder).second) {
        platform::RemoveOwnLeftovers(folder);
      }
      std::string reason;
      if (!RotatePhotoFile(FileName, fAction, &reason)) {
        std::lock_guard lock(fRefusalsLock);
        fRefusals.push_back(
            {FileName, reason.empty() ? std::string("it could not be turned") : std::move(reason)});
      }
      break;
    }
    case iaDelete:
    case iaDeleteSelectionAndFile: {
      // Permanently. A photo that is already gone has left all the same, but only while its folder is
      // there: a folder that went with it is a card pulled, and the photo is still on the card.
      if (unlink(FileName.c_str()) == 0) {
        break;
      }
      const int error = errno;
      std::string reason;
      if (error != ENOENT) {
        reason = std::system_category().message(error);
      } else if (!FolderStillThere(FileName)) {
        reason = kFolderGone;
      }
      if (!reason.empty()) {
        std::lock_guard lock(fRefusalsLock);
        fRefusals.push_back({FileName, std::move(reason)});
      }
      break;
    }
    case iaDeleteSelection:
      break;
  }
}

void TImageActionsThread::Execute() {
  const size_t count = fList.size();
  for (size_t i = 0; i < count; ++i) {
    if (fWorker.Cancelled()) {
      break;
    }
    {
      std::lock_guard lock(gHookMutex);
      if (gBeforeEachFile) {
        gBeforeEachFile(i);
      }
    }
    try {
      ProcessFile(fList[i]);
    } catch (...) {
      // One file's failure never stops the others.
    }
    if (!fReporter.Report(
            TProgressProtocol::PerFileValue(static_cast<int64_t>(i), static_cast<int64_t>(count)))) {
      break;
    }
  }
  fReporter.Finish(100);
}

}  // namespace vx
