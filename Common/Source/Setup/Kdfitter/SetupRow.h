// What the steps of the run derive from one IDE row, and the registry roles
// they use it in (private to the setup utility's run).
#pragma once

#include "Kdfitter/KdfitterUtils.h"
#include "Kdfitter/VqSetupUtils.h"

namespace zel {

struct TRow {
  const TIDE& Ide;
  const TRunState& St;
  String K;       // the IDE's key under HKEY_CURRENT_USER
  String I;       // the IDE's folder
  String R;       // the product's root folder
  String Sfx;     // the package suffix
  String Known;   // the known-packages key
  String NetLib;  // the .NET library key
  bool U;         // uninstall

  explicit TRow(const TIDE& ide);

  // Deletes the values of K + key that name the file.
  void Cleanup(const String& key, const String& fileName) const;
  // A package entry in the known-packages key, an assembly entry in the
  // known-assemblies key.
  void Package(const String& path, const String& description) const;
  void Assembly(const String& path, const String& description) const;
  // One item of a ";"-list value of K + key.
  void ListItem(const String& key, const String& valueName, const String& item) const;
  void CacheAssembly(const String& path) const;
  // The product's Win32 Bin folder, relative to R.
  String Win32Bin() const;
};

}  // namespace zel
