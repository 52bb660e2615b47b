/*
 * Maps Windows paths onto a host folder tree and does the file work there with POSIX calls.
 * Functions that touch a file first pass its name through WinPathToHost, which throws
 * EWinPathError for a name it cannot map; failed reads and writes become EInOutError with the
 * Windows path. The application name and the current folder are process-wide strings without a
 * lock. An empty one counts as not set: the current folder then follows the application's folder,
 * and the application name follows the running module.
 */
#include "windows/WinFiles.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "rtl/Format.h"
#include "windows/WinNls.h"

namespace zel {

namespace {

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

// Characters that no Windows file name part holds.
bool IsBadNameChar(char c) {
  auto u = static_cast<unsigned char>(c);
  return u < 0x20 || u == 0x7F || c == '"' || c == '<' || c == '>' || c == '|' || c == '*' || c == '?' ||
         c == ':';
}

// The entry of folder that equals part ignoring case, else part itself.
String ResolvePart(const String& folder, const String& part) {
  struct stat st {};
  String exact = folder + "/" + part;
  // lstat also finds a dangling link, so such a name counts as existing. A hit with the exact
  // spelling wins over entries that differ in case and saves the scan of the folder.
  if (lstat(exact.c_str(), &st) == 0) return part;
  DIR* dir = opendir(folder.c_str());
  if (!dir) return part;
  String found = part;
  while (dirent* e = readdir(dir)) {
    if (AnsiSameText(e->d_name, part)) {
      found = e->d_name;
      break;
    }
  }
  closedir(dir);
  return found;
}

String RealPath(const String& path) {
  char buf[PATH_MAX];
  if (!realpath(path.c_str(), buf)) return path;
  return buf;
}

[[noreturn]] void RaiseFileError(const char* action, const String& winPath, int err) {
  throw EInOutError(Format("Cannot %s file \"%s\". %s", {action, winPath, SysErrorMessage(err)}));
}

}  // namespace

bool WinRootGiven() {
  const char* root = getenv("ZEL_WINROOT");
  return root && *root;
}

String WinRoot() {
  const char* root = getenv("ZEL_WINROOT");
  if (!root || !*root) throw EWinPathError("The Windows root is not set (ZEL_WINROOT)");
  String r = root;
  while (r.size() > 1 && r.back() == '/') r.pop_back();
  return r;
}

String WinPathToHost(const String& winPath) {
  String rest;
  char drive = 'C';
  if (winPath.size() >= 2 && winPath[1] == ':' && isalpha(static_cast<unsigned char>(winPath[0]))) {
    drive = static_cast<char>(toupper(static_cast<unsigned char>(winPath[0])));
    rest = winPath.substr(2);
  } else if (!winPath.empty() && IsSeparator(winPath[0]) &&
             !(winPath.size() > 1 && IsSeparator(winPath[1]))) {
    rest = winPath;
  } else {
    throw EWinPathError(Format("Not an absolute Windows path: \"%s\"", {winPath}));
  }
  String host = WinRoot();
  host += "/" + ResolvePart(host, String(1, drive));
  size_t i = 0;
  // Each part is matched inside the folder built so far, so the parts must be taken from left to
  // right. With root /w and nothing on disk, "c:\a\\.\B" grows from /w/C to /w/C/a and /w/C/a/B:
  // repeated separators and "." add nothing.
  while (i < rest.size()) {
    while (i < rest.size() && IsSeparator(rest[i])) ++i;
    size_t j = i;
    while (j < rest.size() && !IsSeparator(rest[j])) ++j;
    if (j == i) break;
    String part = rest.substr(i, j - i);
    i = j;
    if (part == ".") continue;
    if (part == ".." || std::any_of(part.begin(), part.end(), IsBadNameChar))
      throw EWinPathError(Format("Not a valid Windows path: \"%s\"", {winPath}));
    host += "/" + ResolvePart(host, part);
  }
  return host;
}

String HostPathToWin(const String& hostPath) {
  if (!WinRootGiven()) return "";
  String root = RealPath(WinRoot());
  String path = RealPath(hostPath);
  // Both paths were resolved first, since a link in either would spoil this prefix test. The "/"
  // after the root is checked too, or with root /w the path /wx/C would pass as inside it.
  if (path.size() <= root.size() + 1 || path.compare(0, root.size(), root) != 0 || path[root.size()] != '/')
    return "";
  String rest = path.substr(root.size() + 1);
  size_t slash = rest.find('/');
  String drive = rest.substr(0, slash);
  // /w/C/a/B leaves "C/a/B" and becomes C:\a\B; /w/C alone becomes "C:\". A first folder that is
  // not a single letter is no drive.
  if (drive.size() != 1 || !isalpha(static_cast<unsigned char>(drive[0]))) return "";
  String win = drive + ":\\";
  if (slash != String::npos) {
    String tail = rest.substr(slash + 1);
    for (char& c : tail)
      if (c == '/') c = '\\';
    win += tail;
  }
  return win;
}

String GetSystemDirectory() { return "C:\\Windows\\System32"; }

String GetSpecialFolderPath(int folderNumber) {
  if (folderNumber == CSIDL_APPDATA) return "C:\\Users\\kd\\AppData\\Roaming";
  return "";
}

String GetModuleFileName() {
  char buf[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return "";
  // readlink writes no terminating zero, so the length has to come from n.
  return HostPathToWin(String(buf, static_cast<size_t>(n)));
}

namespace {

String& ApplicationExeName() {
  static String name;
  return name;
}

String& CurrentDir() {
  static String dir;
  return dir;
}

}  // namespace

String GetApplicationExeName() {
  if (!ApplicationExeName().empty()) return ApplicationExeName();
  return GetModuleFileName();
}

void SetApplicationExeName(const String& winPath) { ApplicationExeName() = winPath; }

String GetCurrentDir() {
  if (!CurrentDir().empty()) return CurrentDir();
  // C:\App\Run.exe gives "C:\App". C:\Run.exe gives just "C:", and ExpandFileName puts the
  // backslash back.
  return ExcludeTrailingPathDelimiter(ExtractFilePath(GetApplicationExeName()));
}

void SetCurrentDir(const String& winPath) { CurrentDir() = ExcludeTrailingPathDelimiter(winPath); }

String ExpandFileName(const String& path) {
  bool absolute = (!path.empty() && path[0] == '\\') || (path.size() >= 2 && path[1] == ':');
  if (absolute) return path;
  return IncludeTrailingPathDelimiter(GetCurrentDir()) + path;
}

String ExtractFilePath(const String& path) {
  size_t p = path.find_last_of("\\:");
  return p == String::npos ? String() : path.substr(0, p + 1);
}

String ExtractFileName(const String& path) {
  size_t p = path.find_last_of("\\:");
  return p == String::npos ? path : path.substr(p + 1);
}

String IncludeTrailingPathDelimiter(const String& path) {
  if (!path.empty() && path.back() == '\\') return path;
  return path + "\\";
}

String ExcludeTrailingPathDelimiter(const String& path) {
  if (!path.empty() && path.back() == '\\') return path.substr(0, path.size() - 1);
  return path;
}

bool FileExists(const String& winPath) {
  // A name that cannot be mapped throws EWinPathError here instead of answering false.
  struct stat st {};
  return stat(WinPathToHost(winPath).c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool DirectoryExists(const String& winPath) {
  struct stat st {};
  return stat(WinPathToHost(winPath).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

RawByteString ReadFileBytes(const String& winPath) {
  String host = WinPathToHost(winPath);
  int fd = open(host.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) RaiseFileError("open", winPath, errno);
  RawByteString data;
  char buf[65536];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0) {
      int err = errno;
      close(fd);
      RaiseFileError("read", winPath, err);
    }
    if (n == 0) break;
    data.append(buf, static_cast<size_t>(n));
  }
  close(fd);
  return data;
}

namespace {

// Writes the new text to a file beside the old one, which it replaces only
// once it is whole (and, with sync, on the disk): a failed write leaves the
// old file as it was. The file keeps its permissions.
void ReplaceFileBytes(const String& winPath, const RawByteString& data, bool sync) {
  String host = WinPathToHost(winPath);
  // rename needs write permission on the folder only, so without this check a read-only file would
  // be replaced. A missing file does not count as read-only, which lets new files through.
  if (IsFileReadOnly(winPath)) RaiseFileError("write", winPath, EACCES);
  struct stat old {};
  // mkostemp creates the file for its owner alone, so the mode to give it later is fixed here: the
  // old file's bits, or 0644 for a new file.
  const mode_t mode = stat(host.c_str(), &old) == 0 ? (old.st_mode & 07777) : 0644;
  // The temporary file lies in the target's folder because rename cannot cross file systems.
  // mkostemp overwrites the X's in this string, and the later unlink and rename use the resulting
  // name.
  String temp = host + ".tmpXXXXXX";
  int fd = mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) RaiseFileError("create", winPath, errno);
  // Never returns, as RaiseFileError throws. The error comes in by value because close and unlink
  // may change errno.
  auto fail = [&](int err) {
    close(fd);
    unlink(temp.c_str());
    RaiseFileError("write", winPath, err);
  };
  size_t done = 0;
  while (done < data.size()) {
    ssize_t n = write(fd, data.data() + done, data.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      fail(errno);
    }
    done += static_cast<size_t>(n);
  }
  if (fchmod(fd, mode) != 0) fail(errno);
  // The data must reach the disk before the rename, or a crash could leave the target's name on
  // incomplete content.
  if (sync && fsync(fd) != 0) fail(errno);
  // After a failed close the descriptor must not be closed again, so this path cleans up without
  // fail().
  if (close(fd) != 0) {
    int err = errno;
    unlink(temp.c_str());
    RaiseFileError("write", winPath, err);
  }
  if (rename(temp.c_str(), host.c_str()) != 0) {
    int err = errno;
    unlink(temp.c_str());
    RaiseFileError("write", winPath, err);
  }
}

}  // namespace

void WriteFileBytes(const String& winPath, const RawByteString& data) {
  ReplaceFileBytes(winPath, data, false);
}

void WriteFileAtomic(const String& winPath, const RawByteString& data) {
  ReplaceFileBytes(winPath, data, true);
}

void AppendFileBytes(const String& winPath, const RawByteString& data) {
  String host = WinPathToHost(winPath);
  int fd = open(host.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) RaiseFileError("open", winPath, errno);
  ssize_t n;
  do {
    n = write(fd, data.data(), data.size());
  } while (n < 0 && errno == EINTR);
  // A short write is not continued, because a second write could land after another appender's
  // data. It sets no errno, so EIO stands in for the cause; the bytes already written stay in the
  // file.
  int err = n < 0 ? errno : EIO;
  bool whole = n == static_cast<ssize_t>(data.size());
  if (close(fd) != 0 && whole) RaiseFileError("write", winPath, errno);
  if (!whole) RaiseFileError("write", winPath, err);
}

bool CopyFile(const String& source, const String& target, bool failIfExists) {
  try {
    if (!FileExists(source)) return false;
    if (failIfExists && (FileExists(target) || DirectoryExists(target))) return false;
    WriteFileBytes(target, ReadFileBytes(source));
    return true;
  } catch (const Exception&) {
    return false;
  }
}

bool IsFileReadOnly(const String& winPath) {
  struct stat st {};
  if (stat(WinPathToHost(winPath).c_str(), &st) != 0) return false;
  // Tests the mode bit and not the caller's access, so the file counts as read-only even for a
  // process running as root.
  return (st.st_mode & S_IWUSR) == 0;
}

void ClearFileReadOnly(const String& winPath) {
  String host = WinPathToHost(winPath);
  struct stat st {};
  if (stat(host.c_str(), &st) == 0 && (st.st_mode & S_IWUSR) == 0) chmod(host.c_str(), st.st_mode | S_IWUSR);
}

}  // namespace zel
