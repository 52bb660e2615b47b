// The entries of the plug-in's shared library: the module start and stop
// (the host calls them, nothing runs from static initialisation) and the
// registration procedure. CreateDefaultControl and ShowRowbench (C names)
// and the two Stretch operations come with their modules.
#include "Rowbench/RwbExpert.h"

#define RWB_EXPORT extern "C" __attribute__((visibility("default")))

RWB_EXPORT void RwbModuleStart() { zel::RwbModulesStart(); }
RWB_EXPORT void RwbModuleStop() { zel::RwbModulesStop(); }
RWB_EXPORT void Register() { zel::Register(); }
