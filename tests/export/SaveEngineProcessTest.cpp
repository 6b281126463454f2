// The process-wide engine on the GUI thread: a batch reported through Qt's event loop, and closing the
// program in the middle of a batch (cancel and join, nothing reported after).
#include <QCoreApplication>
#include <QGuiApplication>

#include "tests/export/SaveTestSupport.h"

namespace vxtest {
namespace {

TEST(SaveEngineProcess, BatchThroughTheEventLoopThenCloseInTheMiddleOfOne) {
  int argc = 1;
  char arg0[] = "test";
  char* argv[] = {arg0, nullptr};
  QGuiApplication app(argc, argv);
  TempHome home;
  FreeOptionsAtEnd options;
  vx::RegisterDefaultFileFormats();
  vx::RegisterBuiltInFormatCodecs();
  const fs::path src = home.Home() / "src";
  fs::create_directories(src);
  std::vector<std::string> photos;
  for (int i = 0; i < 16; ++i) {
    const fs::path p = src / ("IMG_" + std::to_string(i) + ".png");
    ASSERT_EQ(RunArgs({"/usr/bin/convert", "-size", "300x200", "gradient:red-blue", p.string()}), 0);
    photos.push_back(p.string());
  }
  vx::TOptions::GetOptions().SetSaveImagesFolder((home.Home() / "out").string());
  vx::TOptions::GetOptions().SetSavingFormat(vx::ifPNG);

  vx::TProgressProtocol frame;
  int ends = 0;
  frame.SetEndHandler([&](vx::TProgressType, bool) { ++ends; });
  vx::TSaveEngine& engine = vx::TSaveEngine::GetSave();
  EXPECT_EQ(&engine, &vx::TSaveEngine::GetSave());
  engine.SetHandles(&frame);
  ASSERT_TRUE(engine.SaveFiles(photos, std::string()));
  while (engine.Running()) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  }
  EXPECT_EQ(ends, 1);
  EXPECT_EQ(FolderNames(home.Home() / "out").size(), 16u);

  ASSERT_TRUE(engine.SaveFiles(photos, std::string()));
  vx::TSaveEngine::FreeSave();
  QCoreApplication::processEvents();
  EXPECT_EQ(ends, 1) << "a report reached the frame after the engine was freed";
  // A new engine after the old one is gone works as the first did.
  vx::TSaveEngine& again = vx::TSaveEngine::GetSave();
  frame.SetEndHandler([&](vx::TProgressType, bool) { ++ends; });
  vx::TProgressProtocol second;
  second.SetEndHandler([&](vx::TProgressType, bool) { ++ends; });
  again.SetHandles(&second);
  ASSERT_TRUE(again.SaveFiles(photos, std::string()));
  while (again.Running()) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  }
  EXPECT_EQ(ends, 2);
  vx::TSaveEngine::FreeSave();
}

}  // namespace
}  // namespace vxtest
