/*
 * Starts and stops the plug-in's modules and registers its wizard with the IDE. RwbModulesStart
 * comes first, then Register, and RwbModulesStop undoes the start in roughly the opposite order.
 * Work run through Step turns an exception into log lines and a false result, so one failed module
 * does not keep the following ones from being tried. The wizard owns its Tools menu item, and a
 * click on it leads through OnExecute and Execute to the tool window.
 */
#include "Rowbench/RwbExpert.h"

#if defined(__x86_64__) || defined(__i386__)
#include <fpu_control.h>
#endif

#include "Rowbench/RwbCfgIntf.h"
#include "Rowbench/RwbConst.h"
#include "Rowbench/RwbDragAndDropIntf.h"
#include "Rowbench/RwbMenus.h"
#include "Rowbench/RwbServicesProxy.h"
#include "Rowbench/RwbToolWindow.h"
#include "Rowbench/RwbUtils.h"
#include "rtl/StrUtils.h"

namespace zel {

// Does not keep the wizard alive: once the last shared owner lets go, lock() gives null.
std::weak_ptr<TRwbExpert> DockFrmExpert;

namespace {

// Written at start and read at stop, to give the host its own control word back.
uint16_t SavedControlWord = 0;

void Log(const char* text) { TRwbUtils::AddLogMessage(TRwbUtils::Wide(text)); }
void LogError(const std::exception& e) {
  TRwbUtils::AddLogMessage(u"Exception.Message is '" + TRwbUtils::Wide(e.what()) + u"'");
}

// Runs one step; a failure writes its line and the message, and goes no further.
template <typename F>
bool Step(const char* failure, F&& body) {
  try {
    body();
    // True only if the body ran to its end; callers use it to decide on the success line.
    return true;
  } catch (const std::exception& e) {
    Log(failure);
    LogError(e);
  } catch (...) {
    Log(failure);
  }
  return false;
}

// Searches the top-level items by component name, not by the visible caption, and returns null if
// there is no main menu or no such item.
TMenuItem* FindToolsMenu() {
  TMainMenu* menu = ide::TIDEServices::Instance().MainMenu();
  if (menu == nullptr) return nullptr;
  for (int i = 0; i < menu->Items()->Count(); ++i)
    if (SameText(menu->Items()->Items(i)->Name, "ToolsMenu")) return menu->Items()->Items(i);
  return nullptr;
}

}  // namespace

uint16_t GetFpuControlWord() {
#if defined(__x86_64__) || defined(__i386__)
  fpu_control_t cw;
  _FPU_GETCW(cw);
  return uint16_t(cw);
#else
  return 0;
#endif
}

// The control word belongs to the calling thread, so saving, setting and restoring only match up
// on the same thread. On other processors this does nothing and the getter returns 0.
void SetFpuControlWord(uint16_t word) {
#if defined(__x86_64__) || defined(__i386__)
  fpu_control_t cw = word;
  _FPU_SETCW(cw);
#else
  (void)word;
#endif
}

// ---- the wizard

TRwbExpert::~TRwbExpert() {
  // The menu holds only a raw pointer to the item, so it has to be taken out before FMenuItem
  // frees it. The tests cover a missing Tools menu, an item that was never created and one that
  // was never inserted.
  if (TMenuItem* tools = FindToolsMenu();
      tools != nullptr && FMenuItem && tools->IndexOf(FMenuItem.get()) >= 0)
    tools->Remove(FMenuItem.get());
}

void TRwbExpert::Execute() { TRwbToolWindow::ShowForm(); }

void TRwbExpert::AddToolsMenuItem() {
  TBitmap bitmap(16, 16);
  Log("TRwbExpert.AddToolsMenuItem - Try get IDE TMain menu object");
  TMainMenu* menu = ide::TIDEServices::Instance().MainMenu();
  if (menu == nullptr) {
    Log("TRwbExpert.AddToolsMenuItem - IDE MainMenu not found!");
    return;
  }
  Log("TRwbExpert.AddToolsMenuItem - try find tools menu");
  TRwbUtils::LoadMenuBitmap(bitmap);
  const TColor key = RGB(255, 0, 255);  // the picture's transparent colour
  Log("TRwbExpert.AddToolsMenuItem - try add Rwb icon in IDE image list");
  // Stays -1, meaning no picture, when the main menu has no image list.
  int imageIndex = -1;
  if (TCustomImageList* images = menu->Images()) imageIndex = images->AddMasked(bitmap, key);
  Log("TRwbExpert.AddToolsMenuItem - Create custom menu item");
  // Created without an owner, so the unique_ptr is the only one to delete it.
  FMenuItem = std::make_unique<TMenuItem>(nullptr);
  FMenuItem->Caption = "Rowbench";
  FMenuItem->Name = "VqRowbench";
  // Capturing this is sound because the item belongs to the wizard and goes away with it.
  FMenuItem->OnClick = [this](TMenuItem* sender) { OnExecute(sender); };
  FMenuItem->ImageIndex = imageIndex;
  Log("TRwbExpert.AddToolsMenuItem - try insert custom menu item in IDE main menu");
  // Without a Tools menu the item is kept but appears nowhere, and the failure is only logged.
  if (TMenuItem* tools = FindToolsMenu()) {
    tools->Insert(0, FMenuItem.get());
    Log("TRwbExpert.AddToolsMenuItem - success");
  } else {
    Log("TRwbExpert.AddToolsMenuItem - Tools menu not found!");
  }
}

// ---- start, registration and stop

void RwbModulesStart() {
  // First at start and last at stop, so the class names are set for everything in between.
  Step("RwbConst.Initialization - Failed", [] { RwbConstInitialize(); });
  Log("");
  Log("Try load Rowbench....");
  Log("RwbInterfaces.Initialization - Try call Set8087CW");
  if (Step("RwbInterfaces.Initialization - Failed", [] {
        // Saved before the new word is set; the other way round, stop would restore the plug-in's
        // word instead of the host's.
        SavedControlWord = GetFpuControlWord();
        SetFpuControlWord(MCW_EM);
      }))
    Log("RwbInterfaces.Initialization - success");
  RwbCfgIntfInitialize();
  Log("RwbServicesProxy.Initialization - Try create TRwbApiProxy");
  if (Step("RwbServicesProxy.Initialization - Failed", [] {
        RwbServicesProxyInitialize();
        // Makes an empty hub count as a failure even when the initialisation returned normally, so
        // no success line follows.
        if (!RwbApiProxy) throw Exception("the hub was not created");
      }))
    Log("RwbServicesProxy.Initialization - success");
  Log("RwbDragAndDropIntf.Initialization - Try Register DragTarget");
  if (Step("RwbDragAndDropIntf.Initialization - Failed", [] {
        // The factory makes a new target for the designer it is given. The class name is the key,
        // and stop uses the same one.
        ide::RegisterDragTarget(TRwbDragDBControl::ClassName(),
                                [](ide::IDesigner* d) { return std::make_unique<TDBControlTarget>(d); });
      }))
    Log("RwbDragAndDropIntf.Initialization - success");
  Log("RwbExpert.Initialization - Try create TRwbToolWindow");
  if (Step("RwbExpert.Initialization - failed", [] { TRwbToolWindow::CreateForm(); }))
    Log("RwbExpert.Initialization - success");
}

void Register() {
  Log("procedure Register - Enter");
  // One Step encloses the whole registration, so the first failure skips the rest: if adding the
  // product entry throws, there is neither a wizard nor a menu item.
  Step("procedure Register - Failed", [] {
    Log("procedure Register - Try add product info");
    {
      TBitmap product(24, 24);
      product.Canvas().Brush().Color = clBlue;
      product.Canvas().FillRect(TRect{0, 0, 24, 24});
      ide::TAboutEntry entry;
      entry.Title = LoadResString(sProductTitle);
      entry.Description = LoadResString(sProductDesc);
      // The bitmap is local to this block, so its address must not remain in the entry after the
      // block ends.
      entry.Image = reinterpret_cast<intptr_t>(&product);
      // The entry must be appended last, because back() below is used to reach it.
      ide::TIDEServices::Instance().AddProductInfo(entry);
      // The IDE keeps no handle of the bitmap once the entry is added.
      ide::TIDEServices::Instance().AboutEntries.back().Image = 0;
    }
    ShowOnStart = false;
    Log("procedure Register - Try create TRwbExpert");
    // This local reference keeps the wizard alive until AddToolsMenuItem has run, whatever the
    // registration does with its own copy.
    auto expert = std::make_shared<TRwbExpert>();
    DockFrmExpert = expert;
    Log("procedure Register - Try call RegisterPackageWizard");
    ide::RegisterPackageWizard(expert);
    Log("procedure Register - Try DockFrmExpert.AddToolsMeniItem");
    expert->AddToolsMenuItem();
    Log("procedure Register - success");
  });
}

void RwbModulesStop() {
  Log("");
  Log("***** Rowbench prepare to destroy *****");
  Log("RwbExpert.finalization: Try remove tool window...");
  // The window goes first, while the menus, the hub and the configuration are still there.
  if (Step("RwbExpert.finalization: failed", [] { TRwbToolWindow::RemoveForm(); }))
    Log("RwbExpert.finalization: success");
  Step("RwbMenus.finalization: failed", [] { FinalizeMenus(); });
  Log("RwbServicesProxy.finalization: Try free RwbApiProxy object");
  if (Step("RwbServicesProxy.finalization: failed", [] { RwbServicesProxyFinalize(); }))
    Log("RwbServicesProxy.finalization: success");
  Step("RwbDragAndDropIntf.finalization: failed",
       [] { ide::RegisterDragTarget(TRwbDragDBControl::ClassName(), nullptr); });
  RwbCfgIntfFinalize();
  Log("RwbInterfaces.finalization - Try call Set8087CW");
  // Puts back the word saved at start, after the other modules have been shut down.
  if (Step("RwbInterfaces.finalization - Failed", [] { SetFpuControlWord(SavedControlWord); }))
    Log("RwbInterfaces.finalization - success");
  Step("RwbConst.finalization: failed", [] { RwbConstFinalize(); });
}

}  // namespace zel
