// A Qt application object of a test's own, with the argument count and vector it keeps references to
// living beside it for as long as it does.
#pragma once

#include <QCoreApplication>

namespace vxtest {

struct TestArguments {
  int argc = 1;
  char arg0[8] = "test";
  char* argv[2] = {arg0, nullptr};
};

// App is QCoreApplication, QGuiApplication or QApplication; the arguments are built first, as bases are.
template <typename App>
class OwnApplication : private TestArguments, public App {
 public:
  OwnApplication() : TestArguments(), App(argc, argv) {}
};

}  // namespace vxtest
