// The plug-in's message table, the component products that the help lookup
// tries, the class names the plug-in compares against, and the personality
// enumeration.
#pragma once

#include "rtl/ResStrings.h"
#include "rtl/Types.h"

namespace zel {

// The IDE personalities; the member names are also the names of their
// elements in the configuration file.
enum TPersonality { prVCL = 0, prCLR = 1, prCLX = 2 };
inline constexpr int PersonalityCount = 3;
// "prVCL", "prCLR", "prCLX"; the value must be a member.
const char* PersonalityName(TPersonality personality);

// The four component products of the maker whose help the plug-in's help
// page may be installed with, in the order the lookup tries them.
inline constexpr const char* Products[4] = {"Velquor Query Suite", "Velquor Grid Pack", "Velquor Report Kit",
                                            "Velquor Data Studio"};

// Set when the module starts (RwbConstInitialize), cleared when it stops.
extern String TDataSetClassName;
extern String TCustomKdDataSetClassName;
extern String TCustomKdSQLClassName;
extern String TKdSctiptClassName;
void RwbConstInitialize();
void RwbConstFinalize();

inline constexpr ResString sNoActiveProject{"sNoActiveProject", "<No active projects>"};
inline constexpr ResString sDefaultNode{"sDefaultNode", "Others"};
inline constexpr ResString sFields{"sFields", "Fields"};
inline constexpr ResString sFieldDefs{"sFieldDefs", "FieldDefs"};
inline constexpr ResString sMasterDataSet{"sMasterDataSet", "Master DataSet"};
inline constexpr ResString sUnavaiable{"sUnavaiable", "<Unavailable>"};
inline constexpr ResString sProject{"sProject", ".bdsproj"};
inline constexpr ResString sDFM{"sDFM", ".dfm"};
inline constexpr ResString sXFM{"sXFM", ".xfm"};
inline constexpr ResString sNFM{"sNFM", ".nfm"};
inline constexpr ResString sPAS{"sPAS", ".pas"};
inline constexpr ResString sCPP{"sCPP", ".CPP"};
inline constexpr ResString CLX_Lib{"CLX_Lib", "visualclx70.bpl"};
inline constexpr ResString sUnknownSearchMode{"sUnknownSearchMode", "Unknown search mode"};
inline constexpr ResString sErrorOpenRegistryKey{
    "sErrorOpenRegistryKey", "Rowbench: Unable to open registry key HKCU\\Software\\Velquor\\Rowbench%s"};
inline constexpr ResString sCompanyName{"sCompanyName", "Velquor"};
inline constexpr ResString sProductTitle{"sProductTitle", "Velquor Rowbench"};
inline constexpr ResString sCopyright{"sCopyright", "Copyright (c) 2026 Velquor. All rights reserved."};
inline constexpr ResString sProductDesc{"sProductDesc",
                                        "Copyright (c) 2026 Velquor. All rights reserved.\r\n"
                                        "Web: https://www.velquor.example\r\n"
                                        "Support: support@velquor.example"};
inline constexpr ResString sCfgWasModified{"sCfgWasModified",
                                           "Configuration has been changed. Save changes?"};
inline constexpr ResString sAddAllConfirmation{"sAddAllConfirmation", "Add all items from the list?"};
inline constexpr ResString sDeleteAllConfirmation{"sDeleteAllConfirmation",
                                                  "Delete all items from the list?"};
inline constexpr ResString sDefaultItem{"sDefaultItem", "<Default>"};
inline constexpr ResString sConnectionUnassigned{"sConnectionUnassigned", "{Unassigned}"};
inline constexpr ResString sAssignedVisualControl{"sAssignedVisualControl", "Drag'n'Drop control: %s"};
inline constexpr ResString sUnableSetDefaultItem{
    "sUnableSetDefaultItem", "Control %s is not installed in IDE and can not be assigned as default item"};
inline constexpr ResString sRecordCount{"sRecordCount", "Record count: %d"};
inline constexpr ResString sRecordNo{"sRecordNo", "RecordNo: %d"};
inline constexpr ResString sControlNotInstalled{"sControlNotInstalled",
                                                "Visual control %s is not installed in IDE"};
inline constexpr ResString sErrorEventFileName{"sErrorEventFileName", "Rowbench_ErrorEvents.log"};

}  // namespace zel
