/*
 * Creates a project's data-set list, hands it the configuration service, then creates and loads
 * the control list.
 */
#include "Rowbench/RwbInteropServices.h"

#include "Rowbench/RwbClasses.h"
#include "Rowbench/RwbIDECntrlList.h"

namespace zel {

TRwbInteropServices::~TRwbInteropServices() {
  // Explicit resets release both lists before the configuration service, which member destruction
  // would otherwise drop first.
  FDataSetList.Reset();
  FIDECtrlList.Reset();
}

void TRwbInteropServices::CreateObjects() {
  FDataSetList = TIntf<IRwbDataSetList>::Share(new TDataSetList());
  FDataSetList->IntfRegisterConfigurationService(FRwbConfigurationService);
  FIDECtrlList = TIntf<IRwbIDEControlList>::Share(new TIDEControlList());
  FIDECtrlList->Load();
}

}  // namespace zel
