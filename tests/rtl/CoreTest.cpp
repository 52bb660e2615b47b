/*
 * Tests the base library: exceptions that know their class name and origin, resource strings that
 * can be translated at run time, shared arrays and counted references, memory streams, string
 * lists and random bytes. The tests build their own objects, apart from the translation, which is
 * registered by name outside the test and is therefore cleared again. The counted objects report
 * their end through a static counter, which shows that they are destroyed exactly once.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <set>
#include <type_traits>

#include "rtl/CowArray.h"
#include "rtl/Exceptions.h"
#include "rtl/Random.h"
#include "rtl/ResStrings.h"
#include "rtl/SharedObject.h"
#include "rtl/Streams.h"
#include "rtl/StringList.h"

using namespace zel;

TEST(Exceptions, AssertionNamesFileAndLine) {
  int line = 0;
  try {
    // The assertion must stay on the very next line, or the recorded number no longer matches.
    line = __LINE__ + 1;
    ZEL_ASSERT(1 + 1 == 3);
  } catch (const EAssertionFailed& e) {
    EXPECT_EQ(e.GetFile(), "CoreTest.cpp");
    EXPECT_EQ(e.GetLine(), line);
    EXPECT_EQ(String(e.what()), "Assertion failure (CoreTest.cpp, line " + std::to_string(line) + ")");
    return;
  }
  FAIL() << "no assertion failure";
}

TEST(Exceptions, FamilyAndOSError) {
  try {
    RaiseLastOSError(ENOENT);
  } catch (const Exception& e) {
    // The dynamic type is confirmed first, since the static_cast below relies on it.
    ASSERT_NE(dynamic_cast<const EOSError*>(&e), nullptr);
    EXPECT_EQ(static_cast<const EOSError&>(e).GetErrorCode(), ENOENT);
    EXPECT_STREQ(e.ClassName(), "EOSError");
    EXPECT_NE(String(e.what()).find(std::strerror(ENOENT)), String::npos);
  }
  EConvertError c("x");
  EXPECT_STREQ(c.ClassName(), "EConvertError");
  const std::exception& base = c;
  EXPECT_STREQ(base.what(), "x");
}

TEST(ResStrings, TranslationReplacesTextByName) {
  static constexpr ResString SHello{"SHello", "Hello %s"};
  EXPECT_EQ(LoadResString(SHello), "Hello %s");
  SetResStringTranslation("SHello", "Hallo %s");
  EXPECT_EQ(LoadResString(SHello), "Hallo %s");
  ClearResStringTranslation("SHello");
  EXPECT_EQ(LoadResString(SHello), "Hello %s");
}

TEST(DynArray, AssignmentSharesAndSetLengthUnshares) {
  TDynArray<int> a(2);
  a[0] = 1;
  a[1] = 2;
  TDynArray<int> b = a;  // shares
  b[0] = 10;             // a write is seen by both holders
  EXPECT_EQ(a[0], 10);
  EXPECT_TRUE(a.SharesWith(b));

  a.SetLength(3);  // shared: a gets its own copy, b keeps its array
  EXPECT_FALSE(a.SharesWith(b));
  EXPECT_EQ(a.Length(), 3u);
  EXPECT_EQ(b.Length(), 2u);
  EXPECT_EQ(a[0], 10);
  EXPECT_EQ(a[1], 2);
  EXPECT_EQ(a[2], 0);
  a[1] = 99;
  EXPECT_EQ(b[1], 2);

  TDynArray<int> solo(1);
  int* before = solo.begin();
  solo.SetLength(1);  // not shared: stays in place
  EXPECT_EQ(solo.begin(), before);
  solo.SetLength(0);
  EXPECT_TRUE(solo.Empty());
  EXPECT_THROW(solo[0], EAssertionFailed);
}

TEST(SharedObject, CountsReferences) {
  // Static because a local class cannot use the automatic variables of its function.
  static int destroyed = 0;
  struct Obj : TSharedObject {
    ~Obj() override { ++destroyed; }
  };
  {
    auto a = MakeShared<Obj>();
    EXPECT_EQ(a->GetRefCount(), 1);
    TSharedRef<Obj> b = a;
    EXPECT_EQ(a->GetRefCount(), 2);
    b.Reset();
    EXPECT_EQ(a->GetRefCount(), 1);
    // A reference to the base type counts like the others.
    TSharedRef<TSharedObject> base = a;
    EXPECT_EQ(a->GetRefCount(), 2);
  }
  EXPECT_EQ(destroyed, 1);
}

TEST(SharedObject, RawPointersAreAdoptedOrShared) {
  // TSharedRef<T>(new T) left a reference nobody owned: say which is meant.
  static_assert(!std::is_constructible_v<TSharedRef<TSharedObject>, TSharedObject*>);
  static_assert(!std::is_convertible_v<TSharedObject*, TSharedRef<TSharedObject>>);
  static int destroyed = 0;
  struct Obj : TSharedObject {
    ~Obj() override { ++destroyed; }
  };
  {
    // Adopt takes over the reference a new object starts with, so the count stays 1; Share adds
    // one of its own.
    auto owner = TSharedRef<Obj>::Adopt(new Obj);
    EXPECT_EQ(owner->GetRefCount(), 1);
    auto other = TSharedRef<Obj>::Share(owner.Get());
    EXPECT_EQ(owner->GetRefCount(), 2);
    EXPECT_EQ(other, owner);
    owner.Reset();
    EXPECT_EQ(other->GetRefCount(), 1);
    EXPECT_FALSE(TSharedRef<Obj>::Share(nullptr));
    EXPECT_FALSE(TSharedRef<Obj>::Adopt(nullptr));
  }
  EXPECT_EQ(destroyed, 1);
}

TEST(Streams, MemoryStreamReadWriteSeek) {
  TMemoryStream s;
  s.WriteBuffer("hello", 5);
  EXPECT_EQ(s.GetSize(), 5);
  // Two before the end is position 3, so a read of 8 yields just the 2 bytes left. The zeroed
  // buffer ends the text.
  s.Seek(-2, TSeekOrigin::soEnd);
  char buf[8] = {};
  EXPECT_EQ(s.Read(buf, 8), 2);
  EXPECT_STREQ(buf, "lo");
  EXPECT_EQ(s.Read(buf, 8), 0);
  s.SetPosition(7);  // past the end: a write fills the gap with zeros
  s.WriteBuffer("!", 1);
  EXPECT_EQ(s.GetSize(), 8);
  EXPECT_EQ(s.GetBytes()[5], 0);
  s.SetPosition(6);
  // Two bytes are left: Read would return 2, while ReadBuffer raises unless it gets the full 3.
  EXPECT_THROW(s.ReadBuffer(buf, 3), EStreamError);
  EXPECT_THROW(s.Seek(-1, TSeekOrigin::soBeginning), EStreamError);

  TMemoryStream copy;
  // A count of 0 copies the whole stream from its start, wherever the source stands.
  EXPECT_EQ(copy.CopyFrom(s, 0), 8);
  EXPECT_EQ(copy.GetBytes(), s.GetBytes());
}

TEST(StringList, TextSplitsOnEveryLineBreakKind) {
  TStringList l;
  // A carriage return with its line feed is one break, not two, hence four lines.
  l.SetText("a\r\nb\nc\rd");
  ASSERT_EQ(l.Count(), 4);
  EXPECT_EQ(l[3], "d");
  EXPECT_EQ(l.GetText(), "a\nb\nc\nd\n");
  // A break ends a line and does not open another, so this is x and one empty line.
  l.SetText("x\n\n");
  EXPECT_EQ(l.Count(), 2);
  EXPECT_EQ(l[1], "");
  EXPECT_EQ(l.IndexOf("x"), 0);
  EXPECT_THROW(l.Get(2), EListError);
  EXPECT_THROW(l.Insert(3, "y"), EListError);
}

TEST(Random, SecureBytesAreNotConstant) {
  std::set<TBytes> seen;
  for (int i = 0; i < 16; ++i) seen.insert(SecureRandomBytes(16));
  EXPECT_EQ(seen.size(), 16u);
  EXPECT_TRUE(SecureRandomBytes(0).empty());
}
