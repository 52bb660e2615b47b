// The setup utility's building blocks: ";"-separated path lists in registry
// values, registry value edits, shared-file counts, the .NET assembly cache
// tools, and the editors of the IDE's own files (WinHelp contents, the
// C++Builder project template, desktop layouts and EnvOptions.proj).
//
// Texts are 8-bit strings of the system code page; folders and files are
// Windows paths (see windows/WinFiles.h). Registry keys are opened without
// creating them unless a routine says otherwise. Every editor takes a remove
// flag and then takes out exactly what it would add.
#pragma once

#include <string_view>
#include <vector>

#include "rtl/Types.h"
#include "rtl/Variant.h"
#include "windows/WinRegistry.h"

namespace zel {

// The maker's .NET strong-name token (16 hexadecimal digits).
extern const char* const kPublicKeyToken;

// Path lists.
std::vector<String> SplitPathList(const String& text);
String JoinPathList(const std::vector<String>& list);
// Adds item to (or removes every entry equal to it, ignoring case, from) the
// ";"-list value of HKEY_CURRENT_USER\key; nothing when the key is missing.
void UpdatePathListValue(const String& key, const String& valueName, const String& item, bool remove);

// Deletes every value whose name equals name ignoring case, then (unless
// removing, or both name and data are empty) writes name = data. The key is
// created only when createKey is set and not removing.
void UpdateRegValue(const String& key, const String& name, const String& data, HKEY rootKey, bool createKey,
                    bool remove);
// Deletes the values of HKEY_CURRENT_USER\key that name the file fileName:
// values whose name, after its last "\", equals fileName (a leading "\" of
// fileName ignored) ignoring case.
void DeleteValuesContaining(const String& key, const String& fileName);
// A string value as a string variant, a double word as an integer variant;
// anything else (or a missing key or value) as an empty string variant.
Variant ReadRegValue(const String& key, const String& valueName, HKEY rootKey);
// The first value (in stored order) whose name contains fragment
// (case-sensitive); false, an empty name and an empty string when none does.
bool FindValueContaining(const String& key, const String& fragment, HKEY rootKey, String& name,
                         Variant& data);
bool IsAppmethodIDE(const String& ideKey);
void UpdateAssemblyFolder(const String& ideKey, const String& folder, const String& assemblyName,
                          bool remove);

// The .NET SDK folder registered for a major version and at least the given
// minor version; empty when there is none.
String FindNetSdkRoot(int majorVersion, int minimumMinorVersion);
// "a.b.c.d" of a file's product version; empty without version information.
String GetFileVersionText(const String& path);
// Puts an assembly into the global assembly cache, or takes it out, with
// the SDK's GacUtil.exe (root given, or found for the IDE version) or with
// VqGacUtil.exe beside this program. A missing assembly file does nothing.
// Raises "Can not find .Net Framework SDK" without either tool, and
// "<tool> failed with exit code <n> for <path>" when the tool fails.
void GacRegisterAssembly(const String& sdkRoot, const String& path, int ideVersion, bool remove);
// Forgets the SDK folders found so far (the run's cache).
void ClearNetSdkRoots();

bool IsWinHelpIDE(const String& family, int version);
// The install reference count of a file (HKLM SharedDLLs); 0 when unknown.
int GetSharedDllCount(const String& path);
// Takes the first "."-separated number off version and gives it normalised.
String GetVersionPart(String& version);
String GetInteropAssemblyVersion(int ideVersion);
String GetSpecialFolder(int folderNumber);

// Editors of the IDE's files. The text forms edit a file's content in memory
// and report whether it changed; the file forms read and write the file.

// The block of a product's lines in a WinHelp contents file.
bool EditHelpContents(RawByteString& text, const String& title, bool indexLine, bool includeLine,
                      bool remove);
void RegisterHelpContents(const String& ideDir, const String& family, int version, bool indexLine,
                          bool includeLine, const String& helpFile, const String& vclHelpFile,
                          const String& title, bool remove);

// The product's Include and Lib folders in "default.bpr".
bool EditDefaultBpr(RawByteString& text, const String& productRoot, int ideVersion, bool remove);
void UpdateDefaultBpr(const String& ideDir, const String& productRoot, int ideVersion, bool remove);

// Desktop layouts: the tool window's section, copied from a source section
// and docked with it.
bool EditDesktopAdd(RawByteString& text, const String& sourceSection, const String& newSection);
bool EditDesktopRemove(RawByteString& text, const String& section);
int AddToolWindowToDesktop(const String& desktopFile, const String& sourceSection, const String& newSection);
void RemoveToolWindowFromDesktop(const String& desktopFile, const String& section);

// One folder in one element of EnvOptions.proj. Tags are given upper-case.
bool EditEnvOptions(RawByteString& text, const String& groupOpenTag, const String& groupCloseTag, bool remove,
                    const String& folder, const String& elementCloseTag, const String& elementOpenTag);
String EnvOptionsFile(int ideVersion);
void UpdateEnvOptionsPath(int ideVersion, const String& groupOpenTag, const String& groupCloseTag,
                          bool remove, const String& folder, const String& elementCloseTag,
                          const String& elementOpenTag);
void UpdateEnvOptionsWin32(int ideVersion, const String& bin, const String& lib, const String& include,
                           bool remove);
void UpdateEnvOptionsWin64(int ideVersion, const String& bin, const String& lib, const String& include,
                           bool remove);
void UpdateEnvOptionsOSX32(int ideVersion, const String& bin, const String& lib, const String& include,
                           bool remove);
void UpdateEnvOptionsIOSDevice32(int ideVersion, const String& lib, const String& include, bool remove);
void UpdateEnvOptionsIOSDevice64(int ideVersion, const String& lib, const String& include, bool remove);
void UpdateEnvOptionsAndroid(int ideVersion, const String& lib, const String& include, bool remove);
void UpdateEnvOptionsNetLibrary(int ideVersion, const String& bin, const String& lib, bool remove);
void UpdateEnvOptionsNetNamespace(int ideVersion, const String& nameSpace, bool remove);

}  // namespace zel
