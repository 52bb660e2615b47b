// Loads the plug-in's shared library from beside this program into the
// IDE stand-in, starts it, registers it, plays a scenario and unloads it.
//
//   rwbhost [--exe=C:\IDE\bin\bds.exe] [scenario-file]
//
// The Windows root is $ZEL_WINROOT. Scenario lines (# starts a comment):
//   project <file>           an empty project becomes active
//   unit <file> <root> [dm]  a unit with its form (or data module) opens
//   show                     the Tools-menu item is clicked
// Without a scenario: an empty project and the tool window shown.
// Exit 0 when every step went well and the unload left nothing behind.
#include <dlfcn.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>

#include "ide/Ide.h"
#include "ui/Controls.h"
#include "windows/WinFiles.h"

#if defined(__x86_64__) || defined(__i386__)
#include <fpu_control.h>
#endif

using namespace zel;

namespace {

uint16_t ControlWord() {
#if defined(__x86_64__) || defined(__i386__)
  fpu_control_t cw;
  _FPU_GETCW(cw);
  return uint16_t(cw);
#else
  return 0;
#endif
}

int Fail(const std::string& what) {
  std::cerr << "rwbhost: " << what << "\n";
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  String exe = "C:\\IDE\\bin\\bds.exe";
  String scenario;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a.rfind("--exe=", 0) == 0)
      exe = a.substr(6);
    else if (!a.empty() && a[0] == '-')
      return Fail("unknown option " + a);
    else
      scenario = a;
  }
  SetApplicationExeName(exe);

  auto& ide = ide::TIDEServices::Instance();
  // The IDE's main menu with its Tools menu.
  auto menu = std::make_unique<TMainMenu>(nullptr);
  for (const char* name : {"FileMenu", "ToolsMenu", "HelpMenu"}) {
    auto* item = new TMenuItem(menu.get());
    item->Name = name;
    item->Caption = name;
    menu->Items()->Add(item);
  }
  menu->SetImages(ide.MenuImages());
  ide.SetMainMenu(std::move(menu));

  const std::filesystem::path self = std::filesystem::canonical("/proc/self/exe");
  const std::string library = (self.parent_path() / "libRowbench240.so").string();
  const uint16_t wordBefore = ControlWord();
  void* handle = dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) return Fail(std::string("cannot load ") + library + ": " + dlerror());
  using TProc = void (*)();
  auto start = reinterpret_cast<TProc>(dlsym(handle, "RwbModuleStart"));
  auto stop = reinterpret_cast<TProc>(dlsym(handle, "RwbModuleStop"));
  auto reg = reinterpret_cast<TProc>(dlsym(handle, "Register"));
  if (!start || !stop || !reg) return Fail("the library lacks its entries");
  // The plug-in works on the host's IDE and widgets: the runtime it reaches
  // is the host's, not a copy of its own.
  using TInstance = ide::TIDEServices& (*)();
  auto pluginIde = reinterpret_cast<TInstance>(dlsym(handle, "_ZN3zel3ide12TIDEServices8InstanceEv"));
  if (pluginIde == nullptr || &pluginIde() != &ide)
    return Fail("the plug-in does not share the host's IDE services");

  start();
  reg();
  int failures = 0;
  if (ide.Wizards.empty()) {
    std::cerr << "rwbhost: no wizard registered\n";
    ++failures;
  }

  auto project = std::make_shared<ide::TProject>();
  project->Personality = "Delphi.Personality";
  auto clickTools = [&]() {
    TMenuItem* tools = ide.MainMenu()->Items()->Count() > 1 ? ide.MainMenu()->Items()->Items(1) : nullptr;
    if (tools == nullptr || tools->Count() == 0) {
      std::cerr << "rwbhost: the Tools menu has no item of the plug-in\n";
      ++failures;
      return;
    }
    tools->Items(0)->Click();
  };
  auto openProject = [&](const String& file) {
    project->FileName = file;
    ide.ModuleServices.ActiveProject = project;
    ide.FileNotification(ide::ofnActiveProjectChanged, file);
  };

  std::vector<std::string> lines;
  if (scenario.empty()) {
    lines = {"project /p/Project1.dproj", "show"};
  } else {
    std::ifstream in(scenario);
    if (!in) return Fail("cannot read " + scenario);
    for (std::string l; std::getline(in, l);) lines.push_back(l);
  }
  for (const std::string& line : lines) {
    std::istringstream words(line);
    std::string verb;
    if (!(words >> verb) || verb[0] == '#') continue;
    try {
      if (verb == "project") {
        std::string file;
        words >> file;
        openProject(file);
      } else if (verb == "unit") {
        std::string file, root, dm;
        words >> file >> root >> dm;
        project->ModuleInfos.push_back({file, root, dm == "dm" ? "TDataModule" : "TForm"});
        ide::TModule* m = ide.ModuleServices.OpenModule(file);
        m->FormFileName = file.substr(0, file.size() - 4) + ".dfm";
        std::unique_ptr<TComponent> form;
        if (dm == "dm")
          form = std::make_unique<TDataModule>(nullptr);
        else
          form = std::make_unique<TForm>(nullptr);
        form->Name = root;
        m->SetForm(std::move(form));
      } else if (verb == "show") {
        clickTools();
      } else {
        std::cerr << "rwbhost: unknown step: " << line << "\n";
        ++failures;
      }
    } catch (const std::exception& e) {
      std::cerr << "rwbhost: " << line << ": " << e.what() << "\n";
      ++failures;
    }
  }

  // Unload: the IDE lets go of the wizard, then the modules stop.
  ide.Reset();
  stop();
  dlclose(handle);
  if (ControlWord() != wordBefore) {
    std::cerr << "rwbhost: the control word was not restored\n";
    ++failures;
  }
  if (ide.Notifiers.Count() != 0) {
    std::cerr << "rwbhost: " << ide.Notifiers.Count() << " notifier(s) left in the IDE\n";
    ++failures;
  }
  return failures == 0 ? 0 : 1;
}
