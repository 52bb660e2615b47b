/*
 * Keeps the class-name strings, which are empty until RwbConstInitialize runs and again after
 * RwbConstFinalize, and turns a TPersonality into its text.
 */
#include "Rowbench/RwbConst.h"

#include "rtl/Exceptions.h"

namespace zel {

String TDataSetClassName;
String TCustomKdDataSetClassName;
String TCustomKdSQLClassName;
String TKdSctiptClassName;

const char* PersonalityName(TPersonality personality) {
  // Indexed by the enumerator's value, so the order must follow TPersonality: prCLR is 1 and gives
  // "prCLR".
  static const char* const names[PersonalityCount] = {"prVCL", "prCLR", "prCLX"};
  ZEL_ASSERT_MSG(personality >= 0 && personality < PersonalityCount, "PersonalityName: no such personality");
  return names[personality];
}

void RwbConstInitialize() {
  TDataSetClassName = "TDataSet";
  TCustomKdDataSetClassName = "TCustomKdDataSet";
  TCustomKdSQLClassName = "TCustomKdSQL";
  TKdSctiptClassName = "TKdScript";
}

void RwbConstFinalize() {
  TDataSetClassName.clear();
  TCustomKdDataSetClassName.clear();
  TCustomKdSQLClassName.clear();
  TKdSctiptClassName.clear();
}

}  // namespace zel
