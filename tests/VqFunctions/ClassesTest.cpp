/*
 * Checks two ways of asking whether an object belongs to a class: by the identity of the class and
 * by its name, both looked for up the parent chain. Two unrelated classes named TAnimal make the
 * answers differ, and a table runs each pair of object and class through both functions. The last
 * test replaces the global IsClass pointer, so it has to put the old one back.
 */
#include "VqFunctions/VqFunctions.h"

#include <gtest/gtest.h>

using namespace zel;

namespace {

class TAnimal : public TObject {
  ZEL_DECLARE_CLASS(TAnimal, TObject)
};

class TDog : public TAnimal {
  ZEL_DECLARE_CLASS(TDog, TAnimal)
};

class TCat : public TAnimal {
  ZEL_DECLARE_CLASS(TCat, TAnimal)
};

// What a second copy of TAnimal looks like, as in a dynamically loaded
// module: the same name, another class.
namespace other {
class TAnimal : public TObject {
  ZEL_DECLARE_CLASS(TAnimal, TObject)
};
}  // namespace other

}  // namespace

TEST(ClassMembership, ByIdentityAndByName) {
  TDog dog;
  other::TAnimal foreign;
  EXPECT_STREQ(dog.ClassName(), "TDog");

  struct Case {
    const TObject* obj;
    TClass cls;
    bool byIdentity;
    bool byName;
  } cases[] = {
      {&dog, TDog::ClassInfo(), true, true},
      {&dog, TAnimal::ClassInfo(), true, true},
      {&dog, TObject::ClassInfo(), true, true},
      {&dog, TCat::ClassInfo(), false, false},
      {&dog, other::TAnimal::ClassInfo(), false, true},
      {&foreign, TAnimal::ClassInfo(), false, true},
      {nullptr, TObject::ClassInfo(), false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SameClassOrParent(c.obj, c.cls), c.byIdentity) << c.cls->Name;
    EXPECT_EQ(SameClassNameOrParent(c.obj, c.cls), c.byName) << c.cls->Name;
  }

  EXPECT_TRUE(ClassNameInParents(&dog, "TAnimal"));
  EXPECT_TRUE(ClassNameInParents(&dog, "TObject"));
  // The comparison of names is case-sensitive.
  EXPECT_FALSE(ClassNameInParents(&dog, "tanimal"));
  EXPECT_FALSE(ClassNameInParents(&dog, "TCat"));
  EXPECT_FALSE(ClassNameInParents(nullptr, "TObject"));
}

TEST(ClassMembership, IsClassTestsByIdentityInAStaticBuildAndCanBeReplaced) {
  EXPECT_EQ(IsClass, &SameClassOrParent);
  other::TAnimal foreign;
  EXPECT_FALSE(IsClass(&foreign, TAnimal::ClassInfo()));
  // Kept so that code running later in the process gets the check by identity again.
  TIsClassFunc saved = IsClass;
  IsClass = &SameClassNameOrParent;
  EXPECT_TRUE(IsClass(&foreign, TAnimal::ClassInfo()));
  IsClass = saved;
}
