// The services of one attached project: its data-set model and the IDE's
// control list, with the configuration service handed to both.
#pragma once

#include "Rowbench/RwbInterfaces.h"

namespace zel {

class TRwbInteropServices : public TInterfacedObject<IRwbInteropServices> {
public:
  ~TRwbInteropServices() override;
  TIntf<IRwbDataSetList> GetDataSetList() override { return FDataSetList; }
  TIntf<IRwbIDEControlList> GetIDECtrlList() override { return FIDECtrlList; }
  TIntf<IRwbConfigurationService> GetConfigurationService() override { return FRwbConfigurationService; }
  void RegisterConfigurationService(const TIntf<IRwbConfigurationService>& service) override {
    FRwbConfigurationService = service;
  }
  // Makes the data-set model and the control list (loaded).
  void CreateObjects() override;

private:
  TIntf<IRwbDataSetList> FDataSetList;
  TIntf<IRwbIDEControlList> FIDECtrlList;
  TIntf<IRwbConfigurationService> FRwbConfigurationService;
};

}  // namespace zel
