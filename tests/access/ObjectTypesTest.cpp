#include <gtest/gtest.h>

#include <atomic>
#include <clocale>
#include <cstdlib>
#include <new>
#include <string>

#include "access/ObjectTypes.h"
#include "rtl/Exceptions.h"

using namespace zel;

// Allocation failure on demand: with gFailAt at n >= 0, the n-th call of
// operator new from then on (counting from 0) throws. gLive counts the blocks
// handed out and not yet freed.
namespace {
std::atomic<int> gFailAt{-1};
std::atomic<long> gLive{0};
}  // namespace

void* operator new(std::size_t size) {
  int n = gFailAt.load();
  if (n >= 0) {
    gFailAt.store(n - 1);
    if (n == 0) throw std::bad_alloc();
  }
  void* p = std::malloc(size ? size : 1);
  if (!p) throw std::bad_alloc();
  ++gLive;
  return p;
}
void operator delete(void* p) noexcept {
  if (p) --gLive;
  std::free(p);
}
void operator delete(void* p, std::size_t) noexcept { operator delete(p); }
// The nothrow forms too (the standard library's temporary buffers use them),
// so that every block freed here came from the malloc above.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return operator new(size);
  } catch (...) {
    return nullptr;
  }
}
void operator delete(void* p, const std::nothrow_t&) noexcept { operator delete(p); }

TEST(ObjectType, AttributesAreFreedWhenAddingOneFails) {
  auto type = TSharedRef<TObjectType>::Adopt(new TObjectType);
  type->AddAttribute()->Name = "a";
  // 0: the attribute itself cannot be allocated; 1: the list cannot grow,
  // after the attribute was.
  for (int failAt : {0, 1}) {
    SCOPED_TRACE(failAt);
    long before = gLive.load();
    gFailAt.store(failAt);
    EXPECT_THROW(type->AddAttribute(), std::bad_alloc);
    gFailAt.store(-1);
    EXPECT_EQ(gLive.load(), before);
    EXPECT_EQ(type->GetAttributeCount(), 1);
  }
  long before = gLive.load();
  type->AddAttribute()->Name = "b";
  EXPECT_GT(gLive.load(), before);
  type->ClearAttributes();
  EXPECT_EQ(type->GetAttributeCount(), 0);
  EXPECT_LT(gLive.load(), before);  // the attributes and the list's block
}

TEST(ObjectType, FindsAttributesIgnoringAsciiCaseOnly) {
  auto type = TSharedRef<TObjectType>::Adopt(new TObjectType);
  for (const char* name : {"ID", "Name", "\xC3\x89t\xC3\xA9"}) {
    TAttribute* a = type->AddAttribute();
    a->Name = name;
    EXPECT_EQ(a->Owner, type.Get());
  }
  // A locale whose case rules differ from ASCII's ("I" pairs with a dotless
  // i there) must not change what a name finds.
  std::string saved = std::setlocale(LC_ALL, nullptr);
  ASSERT_NE(std::setlocale(LC_ALL, "tr_TR.ISO-8859-9"), nullptr) << "locale tr_TR missing (locales-all)";
  struct Case {
    const char* name;
    int index;  // -1: none
  } cases[] = {
      {"id", 0},   {"iD", 0}, {"NAME", 1}, {"name", 1}, {"\xC3\x89T\xC3\xA9", 2}, {"\xC3\xA9t\xC3\xA9", -1},
      {"nam", -1}, {"", -1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(type->FindAttribute(c.name), c.index < 0 ? nullptr : type->GetAttributes(c.index));
  }
  std::setlocale(LC_ALL, saved.c_str());
}

namespace {

// person(id, addr: address(city, geo: point(x, y)), tags[]: tag(label))
TSharedRef<TObjectType> MakePersonType() {
  auto point = MakeShared<TObjectType>();
  point->Name = "public.point2";
  point->AddAttribute()->Name = "x";
  point->AddAttribute()->Name = "Y";
  auto address = MakeShared<TObjectType>();
  address->AddAttribute()->Name = "city";
  TAttribute* geo = address->AddAttribute();
  geo->Name = "geo";
  geo->DataType = 35;
  geo->SetObjectType(point.Get());
  auto tags = MakeShared<TObjectType>();
  tags->AddAttribute()->Name = "ELEMENT";
  tags->GetAttributes(0)->SetObjectType(MakeShared<TObjectType>().Get());
  tags->GetAttributes(0)->GetObjectType()->AddAttribute()->Name = "label";
  auto person = MakeShared<TObjectType>();
  person->AddAttribute()->Name = "id";
  TAttribute* addr = person->AddAttribute();
  addr->Name = "Addr";
  addr->DataType = 35;
  addr->SetObjectType(address.Get());
  TAttribute* t = person->AddAttribute();
  t->Name = "tags";
  t->SetObjectType(tags.Get());
  return person;
}

}  // namespace

TEST(ObjectType, AttributesByNameAndPath) {
  auto person = MakePersonType();
  TObjectType* address = person->GetAttributes(1)->GetObjectType();
  TObjectType* point = address->GetAttributes(1)->GetObjectType();
  TObjectType* tag = person->GetAttributes(2)->GetObjectType()->GetAttributes(0)->GetObjectType();
  struct Case {
    const char* path;
    TAttribute* expect;
  } cases[] = {
      {"id", person->GetAttributes(0)},
      {"ADDR", person->GetAttributes(1)},
      {"addr.city", address->GetAttributes(0)},
      {"ADDR. City", address->GetAttributes(0)},  // blanks before a step are skipped
      {"  addr.geo.y", point->GetAttributes(1)},
      {"addr.geo", address->GetAttributes(1)},
      {"tags[1]", person->GetAttributes(2)->GetObjectType()->GetAttributes(0)},
      {"tags[2].label", tag->GetAttributes(0)},
      {"ADDR .city", nullptr},  // the step keeps its trailing blank
      {"id.x", nullptr},        // no path through a plain attribute
      {"addr.", nullptr},
      {"addr.geo.z", nullptr},
      {"tags[1", nullptr},
      {"nobody", nullptr},
      {"", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(person->GetAttribute(c.path), c.expect);
  }
  // FindAttribute takes names only.
  EXPECT_EQ(person->FindAttribute("addr.city"), nullptr);
  EXPECT_EQ(person->FindAttribute("addr"), person->GetAttributes(1));
}

TEST(ObjectType, AttributesKnowTheirPlaceAndNames) {
  struct TPgLikeAttribute : TAttribute {
    uint32_t TypeOID = 0;
  };
  auto type = MakeShared<TObjectType>();
  type->AddAttribute()->Name = "a";
  auto own = std::make_unique<TPgLikeAttribute>();
  own->TypeOID = 23;
  TAttribute* b = type->AddAttribute(std::move(own));
  b->Name = "b";
  EXPECT_EQ(type->GetAttributes(0)->AttributeNo, 1);
  EXPECT_EQ(b->AttributeNo, 2);
  EXPECT_EQ(b->GetOwner(), type.Get());
  EXPECT_EQ(static_cast<TPgLikeAttribute*>(type->GetAttribute("B"))->TypeOID, 23u);
  EXPECT_EQ(b->GetActualName(), "b");
  b->SetActualName("B b");
  EXPECT_EQ(b->GetActualName(), "B b");
  EXPECT_THROW(type->GetAttributes(2), EAssertionFailed);
  EXPECT_THROW(type->GetAttributes(-1), EAssertionFailed);
}

namespace {

// A value of an object type with one flag per attribute, as rows keep them.
class TFlagObject : public TDBObject {
public:
  explicit TFlagObject(bool* destroyed = nullptr) : FDestroyed(destroyed) {}
  ~TFlagObject() override {
    if (FDestroyed) *FDestroyed = true;
  }
  void GetAttributeValue(const String& name, void*& attrBuf, uint16_t& attrLen, bool& isBlank,
                         bool& nativeBuffer) override {
    TAttribute* a = GetObjectType()->GetAttribute(name);
    ZEL_ASSERT(a);
    isBlank = !FSet[a->AttributeNo - 1];
    attrBuf = &FSet[a->AttributeNo - 1];
    attrLen = 1;
    nativeBuffer = true;
  }
  void SetAttributeValue(const String& name, const void* value, uint16_t) override {
    FSet[GetObjectType()->GetAttribute(name)->AttributeNo - 1] = value != nullptr;
  }

private:
  bool FSet[4] = {};
  bool* FDestroyed;
};

}  // namespace

TEST(DBObject, CountsItsTypeAndReportsNull) {
  auto type = MakeShared<TObjectType>();
  type->AddAttribute()->Name = "a";
  type->AddAttribute()->Name = "b";
  bool destroyed = false;
  auto* value = new TFlagObject(&destroyed);
  EXPECT_TRUE(value->GetIsNull());  // no type
  value->SetObjectType(type.Get());
  EXPECT_EQ(type->GetRefCount(), 2);
  value->SetObjectType(type.Get());  // the same again: still one reference of its own
  EXPECT_EQ(type->GetRefCount(), 2);
  EXPECT_TRUE(value->GetIsNull());
  int one = 1;
  value->SetAttributeValue("B", &one, 1);
  EXPECT_FALSE(value->GetAttrIsNull("b"));
  EXPECT_TRUE(value->GetAttrIsNull("a"));
  EXPECT_FALSE(value->GetIsNull());
  value->SetAttributeValue("b", nullptr, 0);
  EXPECT_TRUE(value->GetIsNull());

  // Shared by a record as a handle, released by both holders.
  value->AddRef();
  TSharedObject* held = TSharedObject::GetGCHandleTarget(value->GetGCHandle());
  value->Free();
  EXPECT_FALSE(destroyed);
  held->Free();
  EXPECT_TRUE(destroyed);
  EXPECT_EQ(type->GetRefCount(), 1);

  // Another type: the first is released.
  auto other = MakeShared<TObjectType>();
  auto row = MakeShared<TFlagObject>();
  row->SetObjectType(type.Get());
  row->SetObjectType(other.Get());
  EXPECT_EQ(type->GetRefCount(), 1);
  EXPECT_EQ(other->GetRefCount(), 2);
  row->SetObjectType(nullptr);
  EXPECT_EQ(other->GetRefCount(), 1);
  EXPECT_TRUE(row->GetIsNull());
}
