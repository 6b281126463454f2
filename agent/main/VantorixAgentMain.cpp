// Entry of the tray agent.
#include <QApplication>
#include <QLabel>

#include <csignal>

int main(int argc, char** argv) {
  // A write past a file-size limit fails with EFBIG, which the writers handle, instead of ending the
  // program with SIGXFSZ.
  std::signal(SIGXFSZ, SIG_IGN);
  // Only the program name reaches Qt, so that no argument is taken as one of its own options.
  int qtArgc = 1;
  char* qtArgv[] = {argc > 0 ? argv[0] : const_cast<char*>("VantorixAgent"), nullptr};
  QApplication app(qtArgc, qtArgv);
  QLabel window(QStringLiteral("Vantorix Agent"));
  window.setWindowTitle(QStringLiteral("Vantorix Agent"));
  window.show();
  return QApplication::exec();
}
