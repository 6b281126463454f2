// Entry of the tray agent.
#include <QApplication>
#include <QLabel>

int main(int argc, char** argv) {
  // Only the program name reaches Qt, so that no argument is taken as one of its own options.
  int qtArgc = 1;
  char* qtArgv[] = {argc > 0 ? argv[0] : const_cast<char*>("VantorixAgent"), nullptr};
  QApplication app(qtArgc, qtArgv);
  QLabel window(QStringLiteral("Vantorix Agent"));
  window.setWindowTitle(QStringLiteral("Vantorix Agent"));
  window.show();
  return QApplication::exec();
}
