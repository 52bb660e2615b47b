// Windows file names on this host. A machine's drives live in one folder, the
// Windows root, named by the environment variable ZEL_WINROOT: C:\a\B is
// $ZEL_WINROOT/C/a/B, each part matched against what exists ignoring case
// (the spelling on disk wins; parts that do not exist keep the given one).
// The registry's hives live in the same root (WinRegistry.h).
#pragma once

#include <cstdint>

#include "rtl/Exceptions.h"
#include "rtl/Types.h"

namespace zel {

// A Windows name that cannot be mapped: no root set, a relative name, a ".."
// part, or a character that no Windows file name holds.
ZEL_DECLARE_EXCEPTION(EWinPathError, Exception);
// A file could not be read or written; the message names the file.
ZEL_DECLARE_EXCEPTION(EInOutError, Exception);

inline constexpr int MAX_PATH = 260;
inline constexpr int CSIDL_APPDATA = 0x001A;

// The host folder of the Windows root; EWinPathError when ZEL_WINROOT is not
// set or empty.
String WinRoot();
bool WinRootGiven();

// The host path of a Windows path. A path without a drive ("\x") is on C:.
String WinPathToHost(const String& winPath);
// The Windows path of a host path inside the root; empty when it lies
// outside.
String HostPathToWin(const String& hostPath);

// "C:\Windows\System32" (GetSystemDirectory, no trailing "\").
String GetSystemDirectory();
// The shell folder of a CSIDL number, or empty when the system has none of
// that number (SHGetFolderPath without creation).
String GetSpecialFolderPath(int folderNumber);
// The running program's own file, as a Windows path inside the root; empty
// when the program does not live in the root.
String GetModuleFileName();

// The executable of the application that runs this code (the host program
// that loads a plug-in, ParamStr(0)); set by the host, otherwise
// GetModuleFileName().
String GetApplicationExeName();
void SetApplicationExeName(const String& winPath);
// The process's current folder as a Windows path, without a trailing "":
// the one set, otherwise the folder of GetApplicationExeName(). It never is
// the host process's working directory.
String GetCurrentDir();
void SetCurrentDir(const String& winPath);
// A name without a drive or leading "" taken as relative to GetCurrentDir().
String ExpandFileName(const String& path);

// The path up to and including the last "\" (or ":"), and the part after it.
String ExtractFilePath(const String& path);
String ExtractFileName(const String& path);
String IncludeTrailingPathDelimiter(const String& path);
String ExcludeTrailingPathDelimiter(const String& path);

bool FileExists(const String& winPath);
bool DirectoryExists(const String& winPath);
// The whole file; EInOutError when it cannot be read.
RawByteString ReadFileBytes(const String& winPath);
// Replaces the file's content in place (truncate and write); EInOutError on
// failure, also when the file is read-only.
void WriteFileBytes(const String& winPath, const RawByteString& data);
// Writes the whole content to a temporary file beside the target and renames
// it over the target, so that the target holds either its old or its new
// content, never a part; EInOutError on failure (also for a read-only
// target), the target then untouched.
void WriteFileAtomic(const String& winPath, const RawByteString& data);
// Appends data with one write to the end of the file, which is created only
// when it does not exist (an existing file is never truncated); EInOutError
// on failure.
void AppendFileBytes(const String& winPath, const RawByteString& data);
// Copies a file; false when the source is missing, the target exists and
// failIfExists is set, or the copy fails.
bool CopyFile(const String& source, const String& target, bool failIfExists);
// FILE_ATTRIBUTE_READONLY is the owner's write permission missing.
bool IsFileReadOnly(const String& winPath);
void ClearFileReadOnly(const String& winPath);

}  // namespace zel
