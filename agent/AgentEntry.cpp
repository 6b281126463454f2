// The agent's start: a second agent ends at once and silently; the first listens for "setupuninstall"
// and starts the main program from its own folder.
#include "agent/AgentEntry.h"

#include <QApplication>
#include <QProcess>

#include <csignal>
#include <cstdio>

#include "agent/AgentWindow.h"
#include "platform/HandOff.h"
#include "platform/SingleInstance.h"
#include "platform/gui/HandOffServer.h"

namespace vx::agent {

namespace {

// The main program beside the agent, never a PATH lookup; arguments as a list, never a shell string.
bool StartMainProgram(const std::vector<std::string>& args) {
  QString program = QCoreApplication::applicationDirPath() + QStringLiteral("/Vantorix");
  QStringList list;
  for (const std::string& a : args) {
    list << QString::fromStdString(a);
  }
  if (!QProcess::startDetached(program, list)) {
    std::fprintf(stderr, "Vantorix Agent: could not start %s\n", program.toLocal8Bit().constData());
    return false;
  }
  return true;
}

}  // namespace

int AgentMain(int argc, char** argv) {
  // A write past a file-size limit fails with EFBIG, which the writers handle, instead of ending the
  // program with SIGXFSZ.
  std::signal(SIGXFSZ, SIG_IGN);
  static platform::SingleInstance instance(kAgentInstanceName);
  if (instance.IsSingleInstanceRunning()) {
    return 0;
  }
  // Only the program name reaches Qt, so that no argument is taken as one of its own options.
  int qtArgc = 1;
  char* qtArgv[] = {argc > 0 ? argv[0] : const_cast<char*>("VantorixAgent"), nullptr};
  QApplication app(qtArgc, qtArgv);
  QApplication::setApplicationName(QStringLiteral("Vantorix Agent"));
  QApplication::setQuitOnLastWindowClosed(false);

  TAgentForm form(StartMainProgram, platform::MakeCameraDetectorFromEnvironment(),
                  platform::CameraSourceFromEnvironment());
  platform::HandOffServer server;
  if (instance.HoldsLock()) {
    auto socket = platform::HandOffSocketPath(kAgentHandOffName);
    QString error = QStringLiteral("no private runtime folder");
    if (!socket || !server.Listen(*socket, &error)) {
      std::fprintf(stderr, "Vantorix Agent: \"setupuninstall\" cannot reach this agent: %s\n",
                   error.toLocal8Bit().constData());
    }
  }
  QObject::connect(&server, &platform::HandOffServer::Received, &form, [&form](const QByteArray& text) {
    if (text == "setupuninstall") {
      form.Terminate();
    }
  });
  if (!form.Start()) {
    std::fprintf(stderr, "Vantorix Agent: no system tray here; the options window stays open instead\n");
  }
  std::printf("Vantorix Agent: ready\n");
  std::fflush(stdout);
  int code = QApplication::exec();
  server.Close();
  return code;
}

}  // namespace vx::agent
