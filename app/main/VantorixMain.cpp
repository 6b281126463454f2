// Entry of the main program.
#include <QApplication>
#include <QMainWindow>

int main(int argc, char** argv) {
  // Only the program name reaches Qt, so that no argument is taken as one of its own options.
  int qtArgc = 1;
  char* qtArgv[] = {argc > 0 ? argv[0] : const_cast<char*>("Vantorix"), nullptr};
  QApplication app(qtArgc, qtArgv);
  QApplication::setApplicationName(QStringLiteral("Vantorix Watermark"));
  QMainWindow window;
  window.setWindowTitle(QStringLiteral("Vantorix Watermark"));
  window.resize(1040, 658);
  window.show();
  return QApplication::exec();
}
