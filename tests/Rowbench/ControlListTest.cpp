// The IDE's installed data-aware controls: kinds from published
// properties, the palette walk, the images of classes and pseudo controls,
// and the small image of an item.
#include <gtest/gtest.h>

#include "Rowbench/RwbIDECntrlList.h"
#include "ide/Ide.h"

namespace {

using namespace zel;
using namespace zel::ide;

// The type name matters for class properties, which is why it may be left out for the others.
TPropInfo Prop(const char* name, TPropKind kind, const char* type = "") {
  TPropInfo p;
  p.Name = name;
  p.Kind = kind;
  p.TypeName = type;
  return p;
}

// The classes below keep a pointer to this entry as their parent. Being static, it outlives all of
// them and keeps its address.
const TPublishedInfo& Control() {
  static TPublishedInfo i{"TControl", nullptr, {}, {}};
  return i;
}
// The other ancestor. A class below it is a ctComponent even if it publishes a DataSource, which
// makes a data-set control of a class below TControl.
const TPublishedInfo& Sql() {
  static TPublishedInfo i{"TCustomKdSQL", nullptr, {}, {}};
  return i;
}

// Registers the classes for as long as the object lives. Some are near misses: TMyGrid spells its
// type in lower case, TIntField has a DataField that is no string, TNotControl has the right
// properties but no TControl above it, and one class bears the name of the pseudo control None.
struct TClasses {
  std::vector<std::unique_ptr<TPublishedInfo>> Infos;
  TClasses() {
    add("TMyGrid", &Control(), {Prop("Caption", pkString), Prop("DataSource", pkClass, "tdatasource")});
    add("TMyEdit", &Control(), {Prop("DataSource", pkClass, "TDataSource"), Prop("DataField", pkString)});
    add("TOnlyField", &Control(), {Prop("DataField", pkString)});
    add("TBound", &Control(), {Prop("databinding", pkClass, "TSomething")});
    add("TNotControl", nullptr, {Prop("DataSource", pkClass, "TDataSource"), Prop("DataField", pkString)});
    add("TIntField", &Control(), {Prop("DataSource", pkClass, "TDataSource"), Prop("DataField", pkInteger)});
    add("TMySQL", &Sql(), {Prop("DataSource", pkClass, "TDataSource")});
    add("None", &Control(), {Prop("DataSource", pkClass, "TDataSource")});
  }
  void add(const char* name, const TPublishedInfo* parent, std::vector<TPropInfo> props) {
    auto i = std::make_unique<TPublishedInfo>();
    i->ClassName = name;
    i->Parent = parent;
    i->Props = std::move(props);
    // The registry gets the plain pointer. Moving the unique_ptr into Infos afterwards does not
    // move the object, so the pointer stays valid.
    RegisterPublishedClass(i.get());
    Infos.push_back(std::move(i));
  }
  ~TClasses() {
    // Has to happen before Infos frees the entries, or the registry would be left with dangling
    // pointers.
    for (auto& i : Infos) UnRegisterPublishedClass(i.get());
  }
};

class ControlList : public ::testing::Test {
protected:
  TIDEServices& Ide = TIDEServices::Instance();
  TClasses Classes;
  // The IDE's services are one shared instance, so palette items and counters of one test would
  // otherwise show up in the next.
  void SetUp() override { Ide.Reset(); }
  void TearDown() override { Ide.Reset(); }
  TPaletteServices& Palette() { return *Ide.PaletteServices(); }
  void Item(TPaletteGroup& g, const char* cls, const char* package, TColor icon = clGray) {
    g.Items.push_back(std::make_shared<TPaletteComponentItem>(cls, package, icon));
  }
};

TEST_F(ControlList, KindsFromPublishedProperties) {
  // TcxGrid is registered nowhere and is still a data-set control: it is known by its name, in any
  // case. TIntField falls back from field to data set because its DataField is not a string.
  struct Case {
    const char* Name;
    TControlType Type;
  } cases[] = {{"TMyGrid", ctDataSet},   {"TMyEdit", ctField},     {"TOnlyField", ctOther},
               {"TBound", ctField},      {"TNotControl", ctOther}, {"TIntField", ctDataSet},
               {"TMySQL", ctComponent},  {"TcxGrid", ctDataSet},   {"TCXGRID", ctDataSet},
               {"TNoSuchClass", ctOther}};
  for (const Case& c : cases) EXPECT_EQ(TIDEControlList::GetControlType(c.Name), c.Type) << c.Name;
  // The list is never loaded here, so IsVisualControl works from the registered classes and not
  // from the palette.
  TIntf<IRwbIDEControlList> list = TIntf<IRwbIDEControlList>::Share(new TIDEControlList());
  EXPECT_TRUE(list->IsVisualControl(u"TMyGrid"));
  EXPECT_FALSE(list->IsVisualControl(u"TMySQL"));
  EXPECT_FALSE(list->IsVisualControl(u"TNoSuchClass"));
  EXPECT_FALSE(list->IsVisualControl(u"Details"));
  EXPECT_TRUE(list->IsVisualControl(u"None"));  // a class of that name is registered
  EXPECT_EQ(list->ImageWidth(), 16);
  EXPECT_EQ(list->ImageHeight(), 16);
}

TEST_F(ControlList, LoadWalksThePaletteDepthFirst) {
  // Only four of the seven items end up in a list. TOnlyField and TMySQL are neither data-set nor
  // field controls, and the first TBound comes from a file that is not a .bpl; the ending is
  // compared without regard to case. TMyGrid stays twice, as its packages differ.
  TPaletteGroup& root = *Palette().BaseGroup;
  Item(root, "TMyGrid", "c:\\ide\\bpl\\grids240.BPL", clRed);
  auto sub = root.AddGroup("Data Controls");
  Item(*sub, "TMyEdit", "dbctrls240.bpl");
  Item(*sub, "TOnlyField", "dbctrls240.bpl");
  Item(*sub, "TMySQL", "kdx240.bpl");
  Item(root, "TBound", "bound.dll");  // not a design package
  Item(root, "TMyGrid", "other240.bpl");
  Item(root, "TBound", "bound240.bpl");
  TIntf<IRwbIDEControlList> list = TIntf<IRwbIDEControlList>::Share(new TIDEControlList());
  EXPECT_FALSE(list->IsLoaded());
  list->Load();
  EXPECT_TRUE(list->IsLoaded());
  ASSERT_EQ(list->GetDataSetCtrlCount(), 2);
  EXPECT_EQ(N(list->GetDataSetCtrl(0)->GetPackageName()), "c:\\ide\\bpl\\grids240.BPL");
  EXPECT_EQ(N(list->GetDataSetCtrl(1)->GetPackageName()), "other240.bpl");
  ASSERT_EQ(list->GetFieldCtrlCount(), 2);
  // TMyEdit is in the subgroup and comes before TBound of the root, so the walk enters a subgroup
  // before it takes the root's own later items.
  EXPECT_EQ(N(list->GetFieldCtrl(0)->GetControlName()), "TMyEdit");
  EXPECT_EQ(N(list->GetFieldCtrl(1)->GetControlName()), "TBound");
  EXPECT_THROW(list->GetFieldCtrl(2), EListError);
  EXPECT_THROW(list->GetDataSetCtrl(-1), EListError);
  // The item's icon, painted on white.
  TBitmap* image = list->GetDataSetCtrl(0)->GetImage();
  EXPECT_EQ(image->Width(), 16);
  EXPECT_EQ(image->GetPixelColor(3, 3), clRed);
  // The palette was opened, closed and finished once; its notifier is gone.
  EXPECT_EQ(Palette().BeginCount, 1);
  EXPECT_EQ(Palette().EndCount, 1);
  EXPECT_EQ(Palette().FinalCount, 1);
  EXPECT_EQ(Palette().Notifiers.Count(), 0);
  // Clear empties the lists but does not reset the loaded state, so IsLoaded does not tell whether
  // there are any controls.
  list->Clear();
  EXPECT_EQ(list->GetDataSetCtrlCount(), 0);
  EXPECT_TRUE(list->IsLoaded());
  // Without palette services the load fails after its clean-up.
  Ide.SetPaletteAvailable(false);
  EXPECT_THROW(list->Load(), Exception);
}

TEST_F(ControlList, ImagesOfClassesAndPseudoControls) {
  TPaletteGroup& root = *Palette().BaseGroup;
  auto sub = root.AddGroup("g");
  Item(*sub, "TMyGrid", "grids240.bpl", clBlue);
  // A palette item named None with a blue icon: the orange expected below shows that the pseudo
  // control's picture goes before it.
  Item(root, "None", "x240.bpl", clBlue);
  TIntf<IRwbIDEControlList> list = TIntf<IRwbIDEControlList>::Share(new TIDEControlList());
  const TColor orange = RGB(255, 153, 0), teal = RGB(0, 128, 128);
  struct Case {
    const char16_t* Name;
    TColor Corner;
  } cases[] = {{u"none", orange}, {u"DETAILS", orange}, {u"Default", teal}, {u"tmygrid", clBlue}};
  for (const Case& c : cases) {
    // The caller owns this bitmap and has to free it. No Load has been called, so the picture is
    // looked up on the palette directly.
    std::unique_ptr<TBitmap> b(list->GetImageByClassName(c.Name, 0));
    ASSERT_EQ(b->Width(), 16);
    ASSERT_EQ(b->Height(), 16);
    EXPECT_EQ(b->GetPixelColor(0, 15), c.Corner) << N(WideString(c.Name));
  }
  // The three pictures differ.
  const TBitmap none = PseudoControlImage(103), details = PseudoControlImage(104);
  bool differ = false;
  for (int y = 0; y < 16 && !differ; ++y)
    for (int x = 0; x < 16 && !differ; ++x) differ = none.GetPixelColor(x, y) != details.GetPixelColor(x, y);
  EXPECT_TRUE(differ);
  // A class that is not on the palette: 16 x 16, never painted.
  std::unique_ptr<TBitmap> empty(list->GetImageByClassName(u"TNowhere", 0));
  EXPECT_EQ(empty->Width(), 16);
}

TEST_F(ControlList, ItemImagesShrinkKeepingTheirTransparentColour) {
  const TColor teal = RGB(0, 128, 128);
  TBitmap big(32, 32);
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 32; ++x) big.SetPixelColor(x, y, x >= 8 && x < 24 && y >= 8 && y < 24 ? clRed : teal);
  TIDEControlItem item;
  item.SetBitmap(big);
  ASSERT_EQ(item.FBitmap.Width(), 16);
  ASSERT_EQ(item.FBitmap.Height(), 16);
  EXPECT_EQ(item.FBitmap.GetPixelColor(0, 15), teal);
  EXPECT_EQ(item.FBitmap.GetPixelColor(1, 1), teal);
  EXPECT_EQ(item.FBitmap.GetPixelColor(8, 8), clRed);
  // White in the picture comes back as the transparent colour.
  TBitmap tall(16, 32);
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 16; ++x) tall.SetPixelColor(x, y, clWhite);
  // A picture 16 wide keeps its size, even at a height of 32.
  item.SetBitmap(tall);
  EXPECT_EQ(item.FBitmap.Width(), 16);
  EXPECT_EQ(item.FBitmap.Height(), 32);
  EXPECT_EQ(item.FBitmap.GetPixelColor(5, 5), clWhite);
}

}  // namespace
