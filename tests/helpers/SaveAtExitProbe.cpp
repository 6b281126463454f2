// A program built on our libraries that ends with settings still to save, after the system refused to
// name one of its nameless files: its own settings object saves from a static destructor, and so does the
// main program's settings object, which nothing freed before the end.
#include <cerrno>
#include <cstdio>
#include <string>

#include "app/core/OptionsUnit.h"
#include "platform/IniFile.h"
#include "platform/OwnTemporaries.h"

namespace {

// Saved when the program ends, as a tool's settings would be.
class SettingsAtExit {
 public:
  ~SettingsAtExit() {
    if (path_.empty()) {
      return;
    }
    vx::platform::IniFile ini(path_);
    ini.WriteString("Probe", "Ended", "yes");
    if (!ini.UpdateFile()) {
      std::fprintf(stderr, "the settings at exit were not saved\n");
      std::_Exit(3);
    }
  }
  void SetPath(std::string path) { path_ = std::move(path); }

 private:
  std::string path_;
};

SettingsAtExit gSettings;

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s settings-file\n", argv[0]);
    return 2;
  }
  vx::platform::RefuseNamingNamelessFilesForTests(EPERM);
  // The settings object's first save meets the refusal, so the folder is remembered as refusing.
  vx::TOptions& options = vx::TOptions::GetOptions();
  options.SetConvertImages(!options.ConvertImages());
  gSettings.SetPath(argv[1]);
  std::printf("saving at exit\n");
  return 0;
}
