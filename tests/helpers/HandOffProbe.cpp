// Stands in for a running main program in tests: takes the single-instance lock, listens on the
// hand-off socket and prints every text it receives as "got:<text>" on its own line.
#include <QCoreApplication>
#include <QTimer>

#include <cstdio>

#include "app/ProgramEntry.h"
#include "platform/HandOff.h"
#include "platform/SingleInstance.h"
#include "platform/gui/HandOffServer.h"

int main(int argc, char** argv) {
  vx::platform::SingleInstance instance(vx::kInstanceName);
  if (instance.IsSingleInstanceRunning()) {
    std::printf("busy\n");
    return 2;
  }
  int qtArgc = 1;
  char* qtArgv[] = {argv[0], nullptr};
  QCoreApplication app(qtArgc, qtArgv);
  vx::platform::HandOffServer server;
  auto path = vx::platform::HandOffSocketPath(vx::kHandOffName);
  if (!path || !server.Listen(*path)) {
    std::printf("cannot listen\n");
    return 3;
  }
  QObject::connect(&server, &vx::platform::HandOffServer::Received, [](const QByteArray& text) {
    std::printf("got:%s\n", text.constData());
    std::fflush(stdout);
  });
  std::printf("ready\n");
  std::fflush(stdout);
  // Never outlives a test that forgot it.
  QTimer::singleShot(argc > 1 ? std::atoi(argv[1]) : 20000, &app, &QCoreApplication::quit);
  return QCoreApplication::exec();
}
