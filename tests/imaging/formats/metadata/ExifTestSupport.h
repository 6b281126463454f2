// Helpers of the EXIF tests: a JPEG codec on libjpeg for the thumbnails, APP1 segments taken from and put
// into JPEG files, and exiftool's view of a file as tag -> value.
#pragma once

#include <gtest/gtest.h>
#include <jpeglib.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "imaging/buffer/TVxBitmap.h"
#include "imaging/formats/common/ByteOrder.h"
#include "imaging/formats/io/FormatCodec.h"
#include "imaging/formats/io/FormatRegistry.h"
#include "tests/imaging/formats/FormatsTestSupport.h"
#include "tests/support/TempHome.h"
#include "tests/support/TestPaths.h"

namespace vxtest {

// Baseline decoding and encoding of vx24RGB pictures through libjpeg's memory source and destination,
// so the EXIF thumbnail tests do not wait for the program's own JPEG codec. Failures set the flag.
inline void DoubleJpegRead(vx::TStream& Stream, vx::TVxBitmap& Bitmap, vx::TIOParamsVals&,
                           vx::TProgressRec& Progress, bool) {
  std::vector<uint8_t> data(static_cast<size_t>(Stream.Size() - Stream.Position()));
  Stream.Read(data.data(), static_cast<int64_t>(data.size()));
  jpeg_decompress_struct info{};
  jpeg_error_mgr err{};
  info.err = jpeg_std_error(&err);
  // A corrupt stream ends the process in libjpeg's default handler; the fixtures here are sound.
  jpeg_create_decompress(&info);
  jpeg_mem_src(&info, data.data(), static_cast<unsigned long>(data.size()));
  if (data.size() < 4 || jpeg_read_header(&info, TRUE) != JPEG_HEADER_OK) {
    jpeg_destroy_decompress(&info);
    Progress.SetAborting();
    return;
  }
  info.out_color_space = JCS_RGB;
  jpeg_start_decompress(&info);
  Bitmap.Allocate(static_cast<int>(info.output_width), static_cast<int>(info.output_height), vx::vx24RGB);
  std::vector<uint8_t> row(info.output_width * 3);
  while (info.output_scanline < info.output_height) {
    JSAMPROW rows[1] = {row.data()};
    const int y = static_cast<int>(info.output_scanline);
    jpeg_read_scanlines(&info, rows, 1);
    uint8_t* out = Bitmap.GetScanLine(y);
    for (size_t x = 0; x < info.output_width; ++x) {
      out[x * 3] = row[x * 3 + 2];
      out[x * 3 + 1] = row[x * 3 + 1];
      out[x * 3 + 2] = row[x * 3];
    }
  }
  jpeg_finish_decompress(&info);
  jpeg_destroy_decompress(&info);
}

inline void DoubleJpegWrite(vx::TStream& Stream, vx::TVxBitmap& Bitmap, vx::TIOParamsVals& Params,
                            vx::TProgressRec&) {
  jpeg_compress_struct info{};
  jpeg_error_mgr err{};
  info.err = jpeg_std_error(&err);
  jpeg_create_compress(&info);
  unsigned char* out = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&info, &out, &size);
  info.image_width = static_cast<JDIMENSION>(Bitmap.Width());
  info.image_height = static_cast<JDIMENSION>(Bitmap.Height());
  info.input_components = 3;
  info.in_color_space = JCS_RGB;
  jpeg_set_defaults(&info);
  jpeg_set_quality(&info, Params.JPEG_Quality(), TRUE);
  jpeg_start_compress(&info, TRUE);
  std::vector<uint8_t> row(static_cast<size_t>(Bitmap.Width()) * 3);
  while (info.next_scanline < info.image_height) {
    const uint8_t* in = Bitmap.GetScanLine(static_cast<int>(info.next_scanline));
    for (size_t x = 0; x < static_cast<size_t>(Bitmap.Width()); ++x) {
      row[x * 3] = in[x * 3 + 2];
      row[x * 3 + 1] = in[x * 3 + 1];
      row[x * 3 + 2] = in[x * 3];
    }
    JSAMPROW rows[1] = {row.data()};
    jpeg_write_scanlines(&info, rows, 1);
  }
  jpeg_finish_compress(&info);
  Stream.Write(out, static_cast<int64_t>(size));
  jpeg_destroy_compress(&info);
  free(out);
}

// Installs the double in the JPEG slot for the test's lifetime.
class JpegDouble : public ::testing::Test {
 protected:
  void SetUp() override {
    vx::TVxFormatCodec codec;
    codec.Read = DoubleJpegRead;
    codec.Write = DoubleJpegWrite;
    vx::SetFormatCodecForTests(vx::kJPEGFileType, codec);
  }
  void TearDown() override { vx::ClearFormatCodecsForTests(); }
};

// The payload of the first APP1 segment whose data starts with "Exif", empty when there is none.
inline std::vector<uint8_t> ExifSegment(const std::vector<uint8_t>& Jpeg) {
  size_t pos = 2;
  while (pos + 4 <= Jpeg.size() && Jpeg[pos] == 0xFF && Jpeg[pos + 1] != 0xDA) {
    const size_t length = vx::GetBE16(Jpeg.data() + pos + 2);
    if (Jpeg[pos + 1] == 0xE1 && length >= 8 && pos + 2 + length <= Jpeg.size() &&
        std::string(Jpeg.begin() + static_cast<long>(pos) + 4, Jpeg.begin() + static_cast<long>(pos) + 8) ==
            "Exif") {
      return std::vector<uint8_t>(Jpeg.begin() + static_cast<long>(pos) + 4,
                                  Jpeg.begin() + static_cast<long>(pos + 2 + length));
    }
    pos += 2 + length;
  }
  return {};
}

// The JPEG with Payload as an APP1 segment right after its start marker.
inline std::vector<uint8_t> WithApp1(const std::vector<uint8_t>& Jpeg, const std::vector<uint8_t>& Payload) {
  std::vector<uint8_t> out(Jpeg.begin(), Jpeg.begin() + 2);
  out.push_back(0xFF);
  out.push_back(0xE1);
  const size_t length = Payload.size() + 2;
  out.push_back(static_cast<uint8_t>(length >> 8));
  out.push_back(static_cast<uint8_t>(length));
  out.insert(out.end(), Payload.begin(), Payload.end());
  out.insert(out.end(), Jpeg.begin() + 2, Jpeg.end());
  return out;
}

// exiftool's numeric values of every tag (group 1 before each name, e.g. "GPS:GPSLatitude"); a tag given
// more than once has its values on separate lines.
inline std::map<std::string, std::string> ExifTool(const std::filesystem::path& File,
                                                   std::initializer_list<std::string> More = {}) {
  std::vector<std::string> args{"/usr/bin/exiftool", "-n", "-args", "-a", "-G1"};
  args.insert(args.end(), More.begin(), More.end());
  args.push_back(File.string());
  std::string out;
  vxtest::RunTool(args, &out);
  std::map<std::string, std::string> tags;
  std::istringstream lines(out);
  std::string line;
  while (std::getline(lines, line)) {
    const size_t eq = line.find('=');
    if (line.size() > 1 && line[0] == '-' && eq != std::string::npos) {
      // A tag given more than once (exiftool's warnings) keeps every value, one per line.
      std::string& value = tags[line.substr(1, eq - 1)];
      value += (value.empty() ? "" : "\n") + line.substr(eq + 1);
    }
  }
  return tags;
}

}  // namespace vxtest
