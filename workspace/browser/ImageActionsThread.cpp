// Quarter turns of photo files as they are shown (EXIF orientation included), deletes, and the worker.
#include "workspace/browser/ImageActionsThread.h"

#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>

#include "imaging/buffer/TVxBitmap.h"
#include "imaging/formats/io/FormatRegistry.h"
#include "imaging/formats/io/ImageIO.h"
#include "imaging/formats/jpeg/JpegTransform.h"
#include "imaging/formats/metadata/ExifOrientation.h"
#include "platform/FileOps.h"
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

bool ResetJpegOrientation(const std::filesystem::path& FileName) {
  std::string data;
  {
    std::ifstream in(FileName, std::ios::binary);
    if (!in) {
      return false;
    }
    data.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (in.bad()) {
      return false;
    }
  }
  if (!SetJpegOrientationUpright(data)) {
    return false;
  }
  return platform::WriteFileAtomically(platform::FollowLinksForSave(FileName), data);
}

bool RotatePhotoFile(const std::filesystem::path& FileName, TImageAction Action) {
  if (Action != iaRotateLeft && Action != iaRotateRight) {
    return false;
  }
  try {
    TVxBitmap bitmap;
    std::unique_ptr<TImageIO> io = TImageIO::CreateFromBitmap(&bitmap);
    io->LoadFromFile(FileName);
    if (io->Aborting()) {
      return false;
    }
    const int orientation = io->Params().EXIF_Orientation();
    if (io->Params().FileType() == kJPEGFileType) {
      const int code = ComposedJpegTransform(orientation, Action);
      if (code == 0) {
        return ResetJpegOrientation(FileName);
      }
      return TransformJpegFile(FileName, code, false, true, TJpegCutRect{}, kJpegCopyAll);
    }
    const int width = bitmap.Width();
    const int height = bitmap.Height();
    const int composed = ComposedOrientation(orientation, Action);
    ApplyExifOrientation(bitmap, composed);
    if (composed >= 5 && bitmap.Width() == width && bitmap.Height() == height && width != height) {
      return false;  // the turn did not happen (no memory for it): write nothing
    }
    if (orientation != 0) {
      io->Params().SetEXIF_Orientation(1);
    }
    io->SaveToFile(FileName);
    return !io->Aborting();
  } catch (...) {
    return false;
  }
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
    case iaRotateRight:
      RotatePhotoFile(FileName, fAction);
      break;
    case iaDelete:
    case iaDeleteSelectionAndFile:
      // Permanently; the result is not looked at.
      unlink(FileName.c_str());
      break;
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
