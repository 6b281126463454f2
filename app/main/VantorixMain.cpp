// Entry of the main program.
#include <exception>

#include "app/CommandHandler.h"
#include "app/ProgramEntry.h"
#include "export/SaveEngine.h"
#include "export/window/SaveUnit.h"
#include "imaging/formats/io/FormatRegistry.h"
#include "imaging/formats/raw/RawPlugin.h"
#include "import/ImportHooks.h"
#include "platform/gui/Dialogs.h"
#include "workspace/browser/MultiFrame.h"
#include "workspace/single/OptionsTargets.h"
#include "workspace/single/SingleFrame.h"

// The lambda builds the frames and their hooks into a TMainFormParts for VantorixMain, and
// VantorixMain's result becomes the exit code.
int main(int argc, char** argv) {
  // The frames, the import and the camera-RAW plug-in plug in here as they arrive.
  const int code = vx::VantorixMain(argc, argv, [] {
    vx::TMainFormParts parts;
    // Camera RAW is read only through the outside plug-in.
    parts.RemoveBuiltInRawFormat = [] { vx::UnregisterFileFormat(20); };
    parts.RegisterRawPlugin = [](const std::string& pluginPath) { vx::LoadIOPlugin(pluginPath); };
    // The import obeys "drive" and "camera"; it reports into the browser's progress panel, whose
    // protocol the browser hands over (TImportHooks or TImport::ReceiveProgressPointers).
    auto browser = std::make_unique<vx::TMultiFrame>();
    // The raw pointers frame and singleFrame stay valid after ownership moves into parts, because
    // moving a unique_ptr hands over the object without moving it; every hook below captures them
    // and relies on parts' owner keeping both frames alive.
    vx::TMultiFrame* frame = browser.get();
    vx::TBrowserHooks hooks;
    hooks.OpenSingle = [frame](int index) {
      // When the frame's window is not an ICommandHost, the cast yields null and the request does
      // nothing.
      if (auto* host = dynamic_cast<vx::ICommandHost*>(frame->window())) {
        host->ShowSingleFrame(index);
      }
    };
    hooks.ShowImport = vx::ShowImportWindowOverMain;
    hooks.ShowSaveForm = [frame](const std::vector<std::string>& files) {
      vx::TSaveFormHooks formHooks;
      // The photo list is built only when the form asks for it, by index through the browser, so
      // it reflects the browser at that moment.
      formHooks.AllPhotos = [frame] {
        return vx::ListByIndex([frame](int i) { return frame->GetImageSinglePath(i); });
      };
      vx::TSaveForm form(std::move(formHooks), frame->window());
      form.ShowSaveForm(files);
    };
    // The browser registers its progress protocol with the single save engine and unregisters it
    // later; the single frame does the same with its own protocol.
    hooks.SetSaveHandles = [](vx::TProgressProtocol& p) { vx::TSaveEngine::GetSave().SetHandles(&p); };
    hooks.ForgetSaveHandles = [](vx::TProgressProtocol& p) { vx::TSaveEngine::GetSave().ForgetHandles(&p); };
    auto single = std::make_unique<vx::TSingleFrame>();
    vx::TSingleFrame* singleFrame = single.get();
    hooks.OpenSelection = [singleFrame](const std::vector<std::string>& files) {
      singleFrame->ShowFrame(files);
    };
    hooks.ExpandActions = [singleFrame] { singleFrame->ExpandActions(); };
    frame->SetHooks(std::move(hooks));
    vx::TSingleHooks singleHooks = vx::BrowserServices(*frame);
    singleHooks.ShowBrowser = [frame] {
      if (auto* host = dynamic_cast<vx::ICommandHost*>(frame->window())) {
        host->ShowBrowserFrame();
      }
    };
    singleHooks.SetSaveHandles = [](vx::TProgressProtocol& p) { vx::TSaveEngine::GetSave().SetHandles(&p); };
    singleHooks.ForgetSaveHandles = [](vx::TProgressProtocol& p) {
      vx::TSaveEngine::GetSave().ForgetHandles(&p);
    };
    // A batch refused before it starts (watermarks that cannot be drawn) is told, not thrown through
    // the event loop.
    auto refused = [singleFrame](const std::exception& e) {
      vx::platform::Dialogs::MessageDlg(singleFrame->window(), QString::fromStdString(e.what()),
                                        vx::platform::mtError, vx::platform::mbOK);
      return false;
    };
    singleHooks.SaveFile = [refused](const std::string& file, const vx::TRenderOptions& r, bool all,
                                     const vx::TWatermarksArray& w) {
      // Only std::exception is caught here; any other thrown type still leaves the hook.
      try {
        return vx::TSaveEngine::GetSave().SaveFile(file, r, all, w);
      } catch (const std::exception& e) {
        return refused(e);
      }
    };
    singleHooks.SaveFiles = [refused](const std::vector<std::string>& files, const vx::TRenderOptions& r,
                                      bool all, const vx::TWatermarksArray& w) {
      try {
        return vx::TSaveEngine::GetSave().SaveFiles(files, r, all, w);
      } catch (const std::exception& e) {
        return refused(e);
      }
    };
    singleHooks.ShowSaveForm = [frame, singleFrame](const std::vector<std::string>& files,
                                                    const vx::TRenderOptions& r, bool showAll,
                                                    const vx::TWatermarksArray& w) {
      vx::TSaveFormHooks formHooks;
      formHooks.AllPhotos = [frame] {
        return vx::ListByIndex([frame](int i) { return frame->GetImageSinglePath(i); });
      };
      vx::TSaveForm form(std::move(formHooks), singleFrame->window());
      return form.ShowSaveForm(files, r, showAll, w);
    };
    singleFrame->SetHooks(std::move(singleHooks));
    parts.Single = std::move(single);
    // The options window gets targets for both frames, so one dialog configures the browser and
    // the single view.
    parts.ShowOptions = [frame, singleFrame](QWidget* owner) {
      vx::ShowOptionsWindow(owner, vx::FrameOptionsTargets(*frame, *singleFrame));
    };
    // The import is built before the browser's unique_ptr moves into parts; frame still points at
    // the same object afterwards.
    parts.Import = std::make_unique<vx::TImportHooks>(&frame->Protocol(), frame);
    parts.Browser = std::move(browser);
    parts.FreeImport = vx::FreeImportManager;
    parts.FreeSaveEngine = vx::TSaveEngine::FreeSave;
    return parts;
  });
  // Every window, loader and save thread is gone and the format table freed: the library's code can go.
  vx::UnloadIOPlugins();
  // Returned only after the plug-ins are unloaded.
  return code;
}
