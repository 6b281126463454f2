// Shared pieces of the thumbnail view and folder tree tests: the application, the format registry,
// waiting with the event loop running, and small solid-colour photos.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QColor>
#include <QImage>
#include <QTest>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>

#include "imaging/formats/io/FormatCodec.h"
#include "imaging/formats/io/FormatRegistry.h"
#include "tests/support/EventWait.h"
#include "tests/support/OwnApplication.h"
#include "tests/support/TempHome.h"

namespace vxtest {

class QtViewsTest : public ::testing::Test {
 protected:
  QtViewsTest() {
    if (vx::FileFormatList().empty()) {
      vx::RegisterDefaultFileFormats();
      vx::RegisterBuiltInFormatCodecs();
      vx::SealFormatRegistry();
    }
  }
  TempHome home_;
  vxtest::OwnApplication<QApplication> app_;
};

// Runs the event loop until Done holds, or until this process (its loader threads, mostly) has spent
// Seconds of processor time on the way or the wall backstop passed; the last answer of Done.
inline bool WaitUntil(const std::function<bool()>& Done, int Seconds = 30) {
  return WaitFor(Done, std::chrono::seconds(Seconds)) || Done();
}

inline void WriteSolidPng(const std::filesystem::path& File, QColor Colour, int W = 64, int H = 48) {
  QImage image(W, H, QImage::Format_RGB888);
  image.fill(Colour);
  ASSERT_TRUE(image.save(QString::fromStdString(File.string()), "PNG")) << File;
}

inline bool Near(QColor A, QColor B, int Tolerance) {
  return std::abs(A.red() - B.red()) <= Tolerance && std::abs(A.green() - B.green()) <= Tolerance &&
         std::abs(A.blue() - B.blue()) <= Tolerance;
}

inline std::string ColourText(QColor C) {
  return "(" + std::to_string(C.red()) + "," + std::to_string(C.green()) + "," + std::to_string(C.blue()) +
         ")";
}

}  // namespace vxtest
