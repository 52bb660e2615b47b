#include <gtest/gtest.h>

#include <atomic>
#include <clocale>
#include <cstdlib>
#include <new>
#include <string>

#include "access/ObjectTypes.h"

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
