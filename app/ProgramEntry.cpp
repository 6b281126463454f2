// Program entry: the single-instance test, the hand-off of a second start, and the first instance's
// windows and message loop.
#include "app/ProgramEntry.h"

#include <QApplication>
#include <QStyleFactory>

#include <csignal>
#include <cstdio>
#include <filesystem>

#include "app/AboutWindow.h"
#include "app/CheckUpdates.h"
#include "app/MainWindow.h"
#include "app/UpdateWindow.h"
#include "imaging/formats/io/FormatCodec.h"
#include "imaging/formats/io/FormatRegistry.h"
#include "platform/HandOff.h"
#include "platform/SingleInstance.h"
#include "platform/gui/HandOffServer.h"

namespace vx {

bool IsCommandWord(const std::string& text) {
  return text == "setupuninstall" || text == "camera" || text == "drive";
}

std::vector<std::string> ProgramArguments(int argc, char** argv) {
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) {
    args.emplace_back(argv[i] ? argv[i] : "");
  }
  if (!args.empty() && !args[0].empty() && !IsCommandWord(args[0])) {
    std::error_code ec;
    std::filesystem::path absolute = std::filesystem::absolute(args[0], ec);
    if (!ec) {
      args[0] = absolute.lexically_normal().string();
    }
  }
  return args;
}

std::string HandOffText(const std::vector<std::string>& args) {
  if (args.empty()) {
    return {};
  }
  if (args.size() == 1) {
    return args[0];
  }
  return args[0] + "|" + args[1];
}

int VantorixMain(int argc, char** argv, const TMainFormPartsFactory& makeParts) {
  // Under a file-size limit a write past it then fails with EFBIG, which every writer handles
  // (a temporary image file falls back to memory, a save reports failure), instead of ending the
  // program with SIGXFSZ.
  std::signal(SIGXFSZ, SIG_IGN);

  const std::vector<std::string> args = ProgramArguments(argc, argv);

  static platform::SingleInstance instance(kInstanceName);
  if (instance.IsSingleInstanceRunning()) {
    auto socket = platform::HandOffSocketPath(kHandOffName);
    std::string error = "no private runtime folder";
    if (socket && platform::SendHandOff(*socket, HandOffText(args), std::chrono::seconds(5),
                                        std::chrono::seconds(5), &error)) {
      return 0;
    }
    // The running instance may have been on its way out: when it is gone now, this start takes over.
    if (instance.IsSingleInstanceRunning()) {
      std::fprintf(stderr, "Vantorix: could not reach the running instance: %s\n", error.c_str());
      return 1;
    }
  }
  if (!instance.Error().empty()) {
    std::fprintf(stderr, "Vantorix: running without the single-instance lock: %s\n",
                 instance.Error().c_str());
  }

  // Qt takes options such as -style from anywhere in its argument list: it sees only the program name.
  int qtArgc = 1;
  char* qtArgv[] = {argc > 0 ? argv[0] : const_cast<char*>("Vantorix"), nullptr};
  QApplication app(qtArgc, qtArgv);
  QApplication::setApplicationName(QStringLiteral("Vantorix Watermark"));
  QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));

  platform::HandOffServer server;
  if (instance.HoldsLock()) {
    auto socket = platform::HandOffSocketPath(kHandOffName);
    QString error = QStringLiteral("no private runtime folder");
    if (!socket || !server.Listen(*socket, &error)) {
      std::fprintf(stderr, "Vantorix: a second start cannot reach this instance: %s\n",
                   error.toLocal8Bit().constData());
    }
  }

  // The format table is filled before the main window trims it (camera RAW) and sealed after, so
  // loader threads read it without a lock; it goes only once every window and its threads are gone.
  RegisterDefaultFileFormats();
  RegisterBuiltInFormatCodecs();
  struct RegistryRelease {
    ~RegistryRelease() { FreeFormatRegistry(); }
  } registryRelease;

  TMainForm mainForm(makeParts ? makeParts() : TMainFormParts{}, args.size() > 0 ? args[0] : std::string(),
                     args.size() > 1 ? args[1] : std::string());
  std::string host = UpdateHost();
  auto* about = new TAboutForm(&mainForm, host);
  auto* update = new TUpdateForm(&mainForm, host);
  mainForm.SetAboutForm(about);
  mainForm.SetUpdateForm(update);
  SealFormatRegistry();
  QObject::connect(&server, &platform::HandOffServer::Received, &mainForm,
                   [&mainForm](const QByteArray& text) { mainForm.ReceiveHandOff(text.toStdString()); });

  mainForm.ShowMainWindow();
  int code = QApplication::exec();
  server.Close();
  return code;
}

}  // namespace vx
