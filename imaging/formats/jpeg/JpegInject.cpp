// Putting a new EXIF block into an existing JPEG stream by walking its markers, and the I/O object's
// file and stream forms of it.
#include <algorithm>
#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

#include "imaging/formats/common/BufferedStreams.h"
#include "imaging/formats/common/FileStream.h"
#include "imaging/formats/io/ImageIO.h"
#include "imaging/formats/jpeg/JpegTransform.h"
#include "imaging/formats/metadata/ExifBlock.h"
#include "platform/FileOps.h"

namespace vx {

namespace {

constexpr int kWalkBufferSize = 8192;

// Reads the input through a buffer and hands runs of bytes that are not 0xFF to the writer at once, so
// entropy-coded data pass without a call per byte.
class TWalkReader {
 public:
  explicit TWalkReader(TStream& Input)
      : fInput(Input), fBuffer(std::make_unique<uint8_t[]>(kWalkBufferSize)) {}

  // The next byte, or -1 at the end.
  int Get() {
    if (fAt == fEnd && !Refill()) {
      return -1;
    }
    ++fConsumed;
    return fBuffer[fAt++];
  }

  // Copies bytes up to (not including) the next 0xFF; false when the writer failed.
  bool CopyRun(TStream& Output) {
    for (;;) {
      if (fAt == fEnd && !Refill()) {
        return true;
      }
      const uint8_t* start = fBuffer.get() + fAt;
      const void* ff = std::memchr(start, 0xFF, fEnd - fAt);
      const size_t n = ff ? static_cast<size_t>(static_cast<const uint8_t*>(ff) - start) : fEnd - fAt;
      if (n > 0 && Output.Write(start, static_cast<int64_t>(n)) != static_cast<int64_t>(n)) {
        return false;
      }
      fAt += n;
      fConsumed += static_cast<int64_t>(n);
      if (ff) {
        return true;
      }
    }
  }

  // Count bytes into Out (may be null to drop them); false when the input ended first or the writer
  // failed.
  bool Copy(int64_t Count, TStream* Out) {
    while (Count > 0) {
      if (fAt == fEnd && !Refill()) {
        return false;
      }
      const size_t n = static_cast<size_t>(std::min<int64_t>(Count, static_cast<int64_t>(fEnd - fAt)));
      if (Out != nullptr &&
          Out->Write(fBuffer.get() + fAt, static_cast<int64_t>(n)) != static_cast<int64_t>(n)) {
        return false;
      }
      fAt += n;
      fConsumed += static_cast<int64_t>(n);
      Count -= static_cast<int64_t>(n);
    }
    return true;
  }

  // Count bytes into Data; false when the input ended first.
  bool ReadExact(uint8_t* Data, size_t Count) {
    for (size_t i = 0; i < Count; ++i) {
      const int b = Get();
      if (b < 0) {
        return false;
      }
      Data[i] = static_cast<uint8_t>(b);
    }
    return true;
  }

  // Everything that is left into Out.
  bool CopyRest(TStream& Out) {
    for (;;) {
      if (fAt == fEnd && !Refill()) {
        return true;
      }
      const int64_t n = static_cast<int64_t>(fEnd - fAt);
      if (Out.Write(fBuffer.get() + fAt, n) != n) {
        return false;
      }
      fConsumed += n;
      fAt = fEnd;
    }
  }

  int64_t Consumed() const { return fConsumed; }

 private:
  bool Refill() {
    const int64_t got = fInput.Read(fBuffer.get(), kWalkBufferSize);
    fAt = 0;
    fEnd = got > 0 ? static_cast<size_t>(got) : 0;
    return fEnd > 0;
  }

  TStream& fInput;
  std::unique_ptr<uint8_t[]> fBuffer;
  size_t fAt = 0;
  size_t fEnd = 0;
  int64_t fConsumed = 0;
};

enum class TWalk { Going, Done, Failed };

}  // namespace

bool InjectJpegEXIFBlock(TStream& InputStream, TStream& OutputStream, TIOParamsVals& Params,
                         TProgressRec& Progress) {
  const int64_t size = InputStream.Size() - InputStream.Position();
  TWalkReader in(InputStream);
  // Anything but a JPEG start is left alone: another format's bytes could pass for APP0 or APP1.
  uint8_t soi[2];
  if (size < 2 || !in.ReadExact(soi, 2) || soi[0] != 0xFF || soi[1] != 0xD8) {
    return false;
  }
  // The new block is built once, before anything is written; a block that cannot be built or does not
  // fit one segment even without thumbnail and maker note fails the walk, keeping the old one.
  std::vector<uint8_t> block;
  if (!BuildEXIFAPP1(Params, block) || block.empty()) {
    return false;
  }
  TVxBufferedWriteStream out(OutputStream, kWalkBufferSize);
  const double per1 = 100.0 / static_cast<double>(size);
  int lastPercent = -1;
  bool emitted = false;
  TWalk walk = out.Write(soi, 2) == 2 ? TWalk::Going : TWalk::Failed;

  auto emit = [&]() {
    if (emitted) {
      return true;
    }
    emitted = true;
    const uint32_t length = static_cast<uint32_t>(block.size()) + 2;
    const uint8_t head[4] = {0xFF, 0xE1, static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length)};
    return out.Write(head, 4) == 4 &&
           out.Write(block.data(), static_cast<int64_t>(block.size())) == static_cast<int64_t>(block.size());
  };

  while (walk == TWalk::Going) {
    if (!in.CopyRun(out)) {
      walk = TWalk::Failed;
      break;
    }
    if (in.Get() < 0) {
      break;
    }
    int code = in.Get();
    // Fill bytes: any number of 0xFF may come before the code.
    while (code == 0xFF) {
      if (out.Write("\xFF", 1) != 1) {
        walk = TWalk::Failed;
      }
      code = in.Get();
    }
    if (walk != TWalk::Going) {
      break;
    }
    if (code < 0) {
      // The input ends on 0xFF: copied as it is.
      walk = out.Write("\xFF", 1) == 1 ? TWalk::Done : TWalk::Failed;
      break;
    }
    const uint8_t marker[2] = {0xFF, static_cast<uint8_t>(code)};
    if (code == 0x00 || code == 0x01 || (code >= 0xD0 && code <= 0xD8)) {
      walk = out.Write(marker, 2) == 2 ? TWalk::Going : TWalk::Failed;
    } else if (code >= 0x02 && code <= 0xBF) {
      walk = TWalk::Failed;
    } else if (code == 0xD9) {
      walk = out.Write(marker, 2) == 2 && in.CopyRest(out) ? TWalk::Done : TWalk::Failed;
    } else {
      uint8_t len[2];
      if (!in.ReadExact(len, 2)) {
        walk = TWalk::Failed;
        break;
      }
      const int length = (len[0] << 8) | len[1];
      // A length below 2 would not even count its own bytes.
      if (length < 2) {
        walk = TWalk::Failed;
        break;
      }
      const int64_t payload = length - 2;
      bool ok = true;
      if (code == 0xE1) {
        uint8_t tag[4] = {};
        const int64_t head = std::min<int64_t>(payload, 4);
        ok = in.ReadExact(tag, static_cast<size_t>(head));
        const bool exif = ok && head == 4 && std::memcmp(tag, "Exif", 4) == 0;
        if (ok && exif) {
          ok = in.Copy(payload - head, nullptr);
        } else if (ok) {
          ok = out.Write(marker, 2) == 2 && out.Write(len, 2) == 2 && out.Write(tag, head) == head &&
               in.Copy(payload - head, &out);
        }
        ok = ok && emit();
      } else {
        ok = out.Write(marker, 2) == 2 && out.Write(len, 2) == 2 && in.Copy(payload, &out);
        if (ok && code == 0xE0) {
          ok = emit();
        }
      }
      walk = ok ? TWalk::Going : TWalk::Failed;
    }
    const int percent = static_cast<int>(static_cast<double>(in.Consumed()) * per1);
    if (percent != lastPercent) {
      lastPercent = percent;
      Progress.Report(percent);
    }
  }
  const bool flushed = out.Flush();
  return walk != TWalk::Failed && emitted && flushed;
}

bool TImageIO::InjectJpegEXIFStream(TStream& InputStream, TStream& OutputStream) {
  TProgressRec progress;
  return InjectJpegEXIFBlock(InputStream, OutputStream, Params(), progress);
}

bool TImageIO::InjectJpegEXIF(const std::filesystem::path& FileName) {
  SetAborting(false);
  bool result = false;
  try {
    TMemoryStream input;
    {
      TVxWideFileStream file(FileName, fmOpenRead | fmShareDenyWrite);
      const int64_t size = file.Size();
      if (!input.SetSize(size)) {
        throw EReadError("Out of memory reading \"" + FileName.string() + "\"");
      }
      file.ReadBuffer(input.Memory(), size);
    }
    TMemoryStream output;
    output.SetSize(input.Size());
    output.SetPosition(0);
    TProgressRec progress = MakeProgressRec();
    result = InjectJpegEXIFBlock(input, output, Params(), progress);
    if (result) {
      output.SetSize(output.Position());
      const std::string_view bytes(reinterpret_cast<const char*>(output.Memory()),
                                   static_cast<size_t>(output.Size()));
      // The file is replaced only by a complete write.
      result = platform::WriteFileAtomically(FileName, bytes);
    }
  } catch (...) {
    DoFinishWork();
    throw;
  }
  DoFinishWork();
  return result;
}

}  // namespace vx
