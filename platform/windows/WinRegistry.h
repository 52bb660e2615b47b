// The Windows registry on this host: the hives HKEY_LOCAL_MACHINE,
// HKEY_CURRENT_USER and HKEY_CLASSES_ROOT are the files
// $ZEL_WINROOT/registry/{HKLM,HKCU,HKCR}.reg in regedit's text format (a
// missing file is an empty hive).
//
// Files are written as regedit exports them: "Windows Registry Editor Version
// 5.00", UTF-8, CRLF, every key with its own header, "name"="text" for plain
// string values, @= for the default value, dword:%08x and hex: for binary;
// every other value as hex(n):. The reader also takes UTF-16LE files (with
// their byte-order mark), LF line breaks, continued hex lines and keys whose
// parents have no header of their own.
//
// Key and value names match ignoring case and keep the spelling they were
// created with. Values and subkeys keep their stored order ("the registry's
// order"); rewriting a value keeps its place, new ones go last. Every change
// is saved at once, atomically (a temporary file renamed over the hive), and
// a hive changed on disk by another process is read again before the next
// operation.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "rtl/Exceptions.h"
#include "rtl/Types.h"

namespace zel {

// A malformed hive file, or a value read as the wrong type.
ZEL_DECLARE_EXCEPTION(ERegistryException, Exception);

enum class HKEY : uint32_t {
  ClassesRoot = 0x80000000u,
  CurrentUser = 0x80000001u,
  LocalMachine = 0x80000002u
};
inline constexpr HKEY HKEY_CLASSES_ROOT = HKEY::ClassesRoot;
inline constexpr HKEY HKEY_CURRENT_USER = HKEY::CurrentUser;
inline constexpr HKEY HKEY_LOCAL_MACHINE = HKEY::LocalMachine;

inline constexpr uint32_t REG_NONE = 0;
inline constexpr uint32_t REG_SZ = 1;
inline constexpr uint32_t REG_EXPAND_SZ = 2;
inline constexpr uint32_t REG_BINARY = 3;
inline constexpr uint32_t REG_DWORD = 4;
inline constexpr uint32_t REG_MULTI_SZ = 7;
inline constexpr uint32_t REG_QWORD = 11;

// One value: its data as the registry stores it (strings as UTF-16LE with
// their terminating zero).
struct TRegValueData {
  String Name;
  uint32_t Type = REG_NONE;
  RawByteString Data;
};

struct TRegKeyNode {
  String Name;
  std::vector<TRegValueData> Values;
  std::vector<std::unique_ptr<TRegKeyNode>> SubKeys;

  TRegKeyNode* FindSubKey(const String& name) const;
  TRegValueData* FindValue(const String& name);
  const TRegValueData* FindValue(const String& name) const;
};

// "HKEY_LOCAL_MACHINE", "HKEY_CURRENT_USER", "HKEY_CLASSES_ROOT".
const char* HiveName(HKEY hive);

// A whole hive in memory, with the text format's reader and writer.
class TRegHive {
public:
  TRegHive();
  // Parses a hive file; the key headers must name hiveName. Raises
  // ERegistryException naming source and line.
  static TRegHive Parse(const RawByteString& text, const String& hiveName, const String& source = "registry");
  RawByteString Serialize(const String& hiveName) const;

  TRegKeyNode& Root() { return *FRoot; }
  const TRegKeyNode& Root() const { return *FRoot; }

private:
  std::unique_ptr<TRegKeyNode> FRoot;
};

// The class library's registry object: a root hive, at most one open key.
// Paths are relative to the root hive; a leading "\" is allowed.
class TRegistry {
public:
  explicit TRegistry(HKEY rootKey = HKEY_CURRENT_USER);

  HKEY RootKey() const { return FRootKey; }
  void SetRootKey(HKEY rootKey);

  // Opens for reading and writing; creates the key and its parents when
  // canCreate is set. False when the key does not exist (and is not created).
  bool OpenKey(const String& key, bool canCreate);
  bool OpenKeyReadOnly(const String& key);
  void CloseKey();
  bool KeyExists(const String& key);
  // Deletes the key with all its subkeys; false when it does not exist.
  bool DeleteKey(const String& key);

  // On the open key (ERegistryException when none is open):
  bool ValueExists(const String& name);
  uint32_t GetDataType(const String& name);  // REG_NONE when absent
  std::vector<String> GetValueNames();
  std::vector<String> GetKeyNames();
  // ReadString takes REG_SZ and REG_EXPAND_SZ values and gives "" for an
  // absent one; ReadInteger takes a REG_DWORD. Other types raise
  // ERegistryException ("Invalid data type for 'name'").
  String ReadString(const String& name);
  int32_t ReadInteger(const String& name);
  RawByteString ReadBinaryData(const String& name);
  // Writes raise ERegistryException on a key opened read-only.
  void WriteString(const String& name, const String& value);
  void WriteInteger(const String& name, int32_t value);
  void WriteBinaryData(const String& name, const RawByteString& data);
  void WriteValue(const String& name, uint32_t type, const RawByteString& data);
  bool DeleteValue(const String& name);

private:
  HKEY FRootKey;
  bool FOpen = false;
  bool FWritable = false;
  std::vector<String> FPath;

  TRegKeyNode* CurrentNode();
  const TRegValueData* CurrentValue(const String& name);
  void RequireWritable();
};

// The host file of a hive.
String HiveFileName(HKEY hive);

}  // namespace zel
