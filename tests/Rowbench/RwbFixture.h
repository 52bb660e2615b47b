// A Windows root with an IDE executable in it, and helpers to make and
// drop the plug-in's configuration service on it.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>

#include "Rowbench/RwbCfgIntf.h"
#include "Rowbench/RwbUtils.h"
#include "support/WinRoot.h"
#include "windows/WinFiles.h"

namespace zeltest {

class TRwbRoot : public ::testing::Test {
protected:
  zel::test::TWinRoot Root;

  void SetUp() override {
    Root.Put("C/IDE/bin/bds.exe", "");
    zel::SetApplicationExeName("C:\\IDE\\bin\\bds.exe");
    zel::SetCurrentDir("");
    zel::RwbConfigurationService.Reset();
  }
  void TearDown() override {
    zel::RwbConfigurationService.Reset();
    zel::SetLogClock(nullptr);
    zel::SetHelpOpener(nullptr);
    zel::SetApplicationExeName("");
    zel::SetCurrentDir("");
  }

  // The service, as the module's start makes it.
  zel::TRwbConfigurationService& Start() {
    zel::RwbCfgIntfInitialize();
    EXPECT_TRUE(zel::RwbConfigurationService);
    return static_cast<zel::TRwbConfigurationService&>(*zel::RwbConfigurationService);
  }
};

inline std::string U8(const zel::WideString& s) { return zel::RwbToUtf8(s); }

}  // namespace zeltest
