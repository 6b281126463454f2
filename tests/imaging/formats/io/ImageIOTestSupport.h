// Doubles for the I/O object's tests: a fake codec in every slot of the table, fake files it reads, and a
// view that takes the posted messages into a queue the test pumps.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "imaging/buffer/TVxBitmap.h"
#include "imaging/formats/common/Stream.h"
#include "imaging/formats/io/FormatCodec.h"
#include "imaging/formats/io/FormatRegistry.h"
#include "imaging/formats/io/IOParams.h"
#include "imaging/formats/io/ImageIO.h"
#include "imaging/operations/ImageProcView.h"
#include "tests/imaging/formats/FormatsTestSupport.h"

namespace vxtest {

// What the fake reader does after its header.
enum class FakeRead : uint8_t { Ok, Fail, Throw };

// A fake file: 16 bytes that decide what the content detector sees, then width, height, DpiX, DpiY
// (32-bit little-endian) and the FakeRead byte.
inline std::vector<uint8_t> FakeFile(std::string_view Magic, int32_t W, int32_t H, int32_t DpiX, int32_t DpiY,
                                     FakeRead What = FakeRead::Ok) {
  std::vector<uint8_t> bytes(16, 'z');
  std::memcpy(bytes.data(), Magic.data(), std::min<size_t>(Magic.size(), 16));
  for (int32_t v : {W, H, DpiX, DpiY}) {
    for (int i = 0; i < 4; ++i) {
      bytes.push_back(static_cast<uint8_t>(static_cast<uint32_t>(v) >> (8 * i)));
    }
  }
  bytes.push_back(static_cast<uint8_t>(What));
  return bytes;
}
inline const std::string kJpegMagic("\xFF\xD8\xFF\xE0", 4);
inline const std::string kBmpMagic = "BM";
inline const std::string kPlainMagic = "no format at all";

// Shared by the codecs and the tests; the codecs run on I/O threads too.
struct FakeCodecLog {
  std::mutex lock;
  std::vector<std::string> calls;  // "read 3", "read 3 preview", "write 1", "plugin read" ...
  // Runs inside the reader after the header, on the reader's thread, with the record it got.
  std::function<void(vx::TProgressRec&)> readHook;
  // Replaces the fake writer's body.
  std::function<void(vx::TStream&, vx::TVxBitmap&, vx::TProgressRec&)> writeHook;
  std::atomic<int> running{0};
  std::atomic<int> mostRunning{0};

  void Add(std::string call) {
    std::lock_guard g(lock);
    calls.push_back(std::move(call));
  }
  std::vector<std::string> Calls() {
    std::lock_guard g(lock);
    return calls;
  }
};
inline FakeCodecLog& Log() {
  static FakeCodecLog log;
  return log;
}

inline int32_t Le32(const uint8_t* p) {
  return static_cast<int32_t>(uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 |
                              uint32_t{p[3]} << 24);
}

// Reads a fake file: the size, the resolution and grey rows, reporting per row as the real readers do
// (many rows give the same percentage).
inline void FakeReadImage(const std::string& Name, vx::TStream& Stream, vx::TVxBitmap& Bitmap,
                          vx::TIOParamsVals& Params, vx::TProgressRec& Progress, bool Preview) {
  FakeCodecLog& log = Log();
  const int now = ++log.running;
  int seen = log.mostRunning.load();
  while (now > seen && !log.mostRunning.compare_exchange_weak(seen, now)) {
  }
  struct Leave {
    ~Leave() { --Log().running; }
  } leave;
  log.Add(Name + (Preview ? " preview" : ""));
  uint8_t head[33];
  if (Stream.Read(head, 33) != 33) {
    Progress.SetAborting();
    return;
  }
  const int32_t w = Le32(head + 16), h = Le32(head + 20);
  Params.SetWidth(w);
  Params.SetHeight(h);
  Params.SetDpiX(Le32(head + 24));
  Params.SetDpiY(Le32(head + 28));
  if (log.readHook) {
    log.readHook(Progress);
  }
  switch (static_cast<FakeRead>(head[32])) {
    case FakeRead::Fail:
      Progress.SetAborting();
      return;
    case FakeRead::Throw:
      throw std::runtime_error("reader broke");
    case FakeRead::Ok:
      break;
  }
  if (Preview) {
    return;
  }
  if (!Bitmap.Allocate(w, h, vx::vx24RGB)) {
    Progress.SetAborting();
    return;
  }
  for (int y = 0; y < h && !Progress.IsAborting(); ++y) {
    std::memset(Bitmap.GetScanLine(y), (y * 7) & 0xFF, static_cast<size_t>(Bitmap.Rowlen()));
    Progress.Report(y * 100 / h);
  }
  Progress.Report(100);
}

// Writes "FAKEOUT", the size and the rows, checking every write as the real writers do.
inline void FakeWriteImage(const std::string& Name, vx::TStream& Stream, vx::TVxBitmap& Bitmap,
                           vx::TProgressRec& Progress) {
  Log().Add(Name);
  if (Log().writeHook) {
    Log().writeHook(Stream, Bitmap, Progress);
    return;
  }
  const int32_t size[2] = {Bitmap.Width(), Bitmap.Height()};
  if (Stream.Write("FAKEOUT", 7) != 7 || Stream.Write(size, sizeof size) != sizeof size) {
    Progress.SetAborting();
    return;
  }
  for (int y = 0; y < Bitmap.Height(); ++y) {
    if (Stream.Write(Bitmap.GetScanLine(y), Bitmap.Rowlen()) != Bitmap.Rowlen()) {
      Progress.SetAborting();
      return;
    }
  }
}

inline vx::TVxFormatCodec FakeCodec(int FileType) {
  vx::TVxFormatCodec codec;
  const std::string n = std::to_string(FileType);
  codec.Read = [n](vx::TStream& s, vx::TVxBitmap& b, vx::TIOParamsVals& p, vx::TProgressRec& r,
                   bool preview) { FakeReadImage("read " + n, s, b, p, r, preview); };
  codec.Write = [n](vx::TStream& s, vx::TVxBitmap& b, vx::TIOParamsVals&, vx::TProgressRec& r) {
    FakeWriteImage("write " + n, s, b, r);
  };
  return codec;
}

inline constexpr int kPluginType = vx::kPluginFileTypeBase + 1;

// The registry as at start-up, a plug-in for ".fkr" files, and a fake codec in every slot.
class FakeFormats : public ::testing::Test {
 protected:
  void SetUp() override {
    vx::FreeFormatRegistry();
    ASSERT_TRUE(vx::RegisterDefaultFileFormats());
    vx::TVxFileFormatInfo plugin;
    plugin.FileType = kPluginType;
    plugin.FullName = "Fake camera RAW";
    plugin.Extensions = "FKR";
    plugin.ReadFunction = [](vx::TStream& s, vx::TVxBitmap& b, vx::TIOParamsVals& p, vx::TProgressRec& r,
                             bool preview) { FakeReadImage("plugin read", s, b, p, r, preview); };
    plugin.WriteFunction = [](vx::TStream& s, vx::TVxBitmap& b, vx::TIOParamsVals&, vx::TProgressRec& r) {
      FakeWriteImage("plugin write", s, b, r);
    };
    ASSERT_TRUE(vx::RegisterFileFormat(std::move(plugin)));
    vx::SealFormatRegistry();
    for (int type : {vx::kTIFFFileType, vx::kGIFFileType, vx::kJPEGFileType, vx::kBMPFileType,
                     vx::kPNGFileType, vx::kPSDFileType}) {
      vx::SetFormatCodecForTests(type, FakeCodec(type));
    }
    FakeCodecLog& log = Log();
    std::lock_guard g(log.lock);
    log.calls.clear();
    log.readHook = nullptr;
    log.writeHook = nullptr;
    log.mostRunning = 0;
  }
  void TearDown() override {
    vx::ClearFormatCodecsForTests();
    vx::FreeFormatRegistry();
  }
};

// A view in a window whose thread is the test's: posted messages wait in a queue until Pump, which keeps
// those of the current work and drops the rest, as the GUI's view does.
class FakeView : public vx::TVxImageViewLink {
 public:
  struct Message {
    int msg;
    int wParam;
    uint32_t workId;
  };

  vx::TVxBitmap image;
  std::atomic<bool> parentWindow{true};
  std::atomic<int> dpiX{0};
  std::atomic<int> dpiY{0};
  std::atomic<int> locks{0};
  std::atomic<int> mostLocks{0};
  std::atomic<int> updates{0};
  std::atomic<int> imageChanges{0};

  vx::TVxBitmap* CurrentVxBitmap() override { return &image; }
  vx::platform::PlatformBitmap* CurrentBitmap() override { return nullptr; }
  vx::TColor Background() const override { return background_; }
  bool HasSelection() const override { return false; }
  vx::TVxMask* SelectionMask() override { return nullptr; }
  void* RegisterBitmapChangeEvent(TBitmapChangeHandler h) override {
    handlers_[++next_] = std::move(h);
    return reinterpret_cast<void*>(static_cast<intptr_t>(next_));
  }
  void RemoveBitmapChangeEvent(void* handle) override {
    handlers_.erase(static_cast<int>(reinterpret_cast<intptr_t>(handle)));
  }
  void FreeNotification(vx::TImageProc*) override {}
  void RemoveFreeNotification(vx::TImageProc*) override {}
  void Update() override { ++updates; }
  void ImageChange() override {
    ++imageChanges;
    for (auto& [id, h] : handlers_) {
      h(false);
    }
  }
  void FreeNotification(vx::TImageIO*) override { ++ioFreeNotifications_; }
  void RemoveFreeNotification(vx::TImageIO*) override { --ioFreeNotifications_; }
  void SetBackground(vx::TColor v) override { background_ = v; }
  int DpiX() const override { return dpiX; }
  int DpiY() const override { return dpiY; }
  void SetDPI(int x, int y) override {
    EXPECT_GT(locks.load(), 0) << "resolution given outside a lock";
    dpiX = x;
    dpiY = y;
  }
  void LockUpdate() override {
    const int n = ++locks;
    int seen = mostLocks.load();
    while (n > seen && !mostLocks.compare_exchange_weak(seen, n)) {
    }
  }
  void UnlockUpdate() override { --locks; }
  bool HasParentWindow() const override { return parentWindow; }
  void PostIOMessage(int Msg, int WParam, uint32_t WorkId) override {
    std::lock_guard g(lock_);
    queue_.push_back({Msg, WParam, WorkId});
  }
  void IOWorkStarted(uint32_t WorkId) override { current_ = WorkId; }

  // Handles what arrived: the messages of the current work are kept in order, the others counted.
  void Pump() {
    std::deque<Message> arrived;
    {
      std::lock_guard g(lock_);
      arrived.swap(queue_);
    }
    for (const Message& m : arrived) {
      if (m.workId != current_) {
        ++dropped;
        continue;
      }
      handled.push_back(m);
    }
  }
  std::vector<int> Progress() const {
    std::vector<int> v;
    for (const Message& m : handled) {
      if (m.msg == kMsgIOProgress) {
        v.push_back(m.wParam);
      }
    }
    return v;
  }
  int Count(int Msg) const {
    int n = 0;
    for (const Message& m : handled) {
      n += m.msg == Msg;
    }
    return n;
  }
  int IOFreeNotifications() const { return ioFreeNotifications_; }

  std::vector<Message> handled;
  int dropped = 0;

 private:
  std::mutex lock_;
  std::deque<Message> queue_;
  std::atomic<uint32_t> current_{0};
  std::map<int, TBitmapChangeHandler> handlers_;
  int next_ = 0;
  vx::TColor background_ = 0;
  int ioFreeNotifications_ = 0;
};

}  // namespace vxtest
