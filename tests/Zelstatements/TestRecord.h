// A record for the generator tests: old and new values per field as text
// (nullopt is NULL), and field descriptors that may be marked generated.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Zelstatements/Zelstatements.h"

namespace zeltest {

// Keeps field values and blobs in maps keyed by the descriptor's address, so a test must pass the
// same field object to the setters and to the generator, and keep it alive meanwhile. The
// generator reads the record through IsNull, IsModified and GetBlob; Bind afterwards turns its
// parameter list into values.
struct GenField : zel::TFieldDesc, zel::TPgGeneratedFieldMark {};

class TestRecord : public zel::TKdGeneratorRecord {
public:
  struct Values {
    std::optional<std::string> Old, New;
  };
  bool IsNull(const zel::TFieldDesc& field, bool oldValue) const override {
    auto it = FValues.find(&field);
    // A field never set is null, both old and new.
    if (it == FValues.end()) return true;
    return !(oldValue ? it->second.Old : it->second.New).has_value();
  }
  bool IsModified(const zel::TFieldDesc& field) const override {
    auto it = FValues.find(&field);
    // Two nulls compare equal, but null and an empty text differ and count as a change.
    return it != FValues.end() && it->second.Old != it->second.New;
  }
  void Set(const zel::TFieldDesc* field, std::optional<std::string> oldValue,
           std::optional<std::string> newValue) {
    FValues[field] = {std::move(oldValue), std::move(newValue)};
  }
  // Old and new share one blob pointer, which the record does not own.
  zel::TBlob* GetBlob(const zel::TFieldDesc& field, bool /*oldValue*/) const override {
    auto it = FBlobs.find(&field);
    return it == FBlobs.end() ? nullptr : it->second;
  }
  void SetBlob(const zel::TFieldDesc* field, zel::TBlob* blob) { FBlobs[field] = blob; }
  void SetNew(const zel::TFieldDesc* field, std::optional<std::string> v) {
    // Keeps the old value; a field not seen before gets a null one.
    FValues[field].New = std::move(v);
  }
  // The parameter values of a generated statement, in order.
  std::vector<std::optional<std::string>> Bind(const std::vector<zel::TKdGeneratedParam>& params) const {
    std::vector<std::optional<std::string>> out;
    for (const auto& p : params) {
      auto it = FValues.find(p.Field);
      // Old decides per parameter: an update of a name from "a" to "b" with key "7" binds {"b",
      // "7"}.
      out.push_back(it == FValues.end() ? std::nullopt : (p.Old ? it->second.Old : it->second.New));
    }
    return out;
  }

private:
  std::map<const zel::TFieldDesc*, Values> FValues;
  std::map<const zel::TFieldDesc*, zel::TBlob*> FBlobs;
};

inline std::unique_ptr<GenField> MakeField(const std::string& name, uint16_t dataType = 1,
                                           bool isGenerated = false) {
  // Allocated on the heap so the address used as map key stays the same when the pointer is moved.
  auto f = std::make_unique<GenField>();
  f->Name = name;
  f->ActualName = name;
  f->DataType = dataType;
  f->FIsGenerated = isGenerated;
  return f;
}

}  // namespace zeltest
