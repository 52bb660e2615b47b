/*
 * Decides whether dragged attributes may be dropped and creates a control for each of them, by one
 * of two routes. For the native personalities the designer calls TDBControlTarget, whose DragDrop
 * passes names and a position to IntfCreateControl. For other personalities GetDragCursor
 * remembers the point and the verdict while the mouse moves, and Finished creates the controls
 * from these, so it depends on an earlier GetDragCursor call.
 */
#include "Rowbench/RwbDragAndDropIntf.h"

#include "Rowbench/RwbServicesProxy.h"
#include "Rowbench/RwbUtils.h"
#include "rtl/CodePages.h"
#include "rtl/StrUtils.h"

namespace zel {

// Until replaced it reports window 0 with origin (0, 0), so screen coordinates pass through as
// client coordinates.
std::function<TWindowAtPoint(TPoint screen)> WindowFromPoint = [](TPoint) { return TWindowAtPoint{}; };

namespace {

// Gives null for an empty item or one without this interface; callers must test the result.
IRwbCustomComponentAttr* AsAttr(const TIntf<IInterface>& item) {
  return dynamic_cast<IRwbCustomComponentAttr*>(item.Get());
}

// Without a proxy and an active project the result is empty, which counts as not native.
String Personality() {
  if (RwbApiProxy) return RwbApiProxy->GetProjectPersonality();
  ide::TProject* p = ide::TIDEServices::Instance().ModuleServices.GetActiveProject();
  return p != nullptr ? p->Personality : String();
}

bool IsNativePersonality(const String& personality) {
  return SameText(personality, "Delphi.Personality") || SameText(personality, "CPlusPlusBuilder.Personality");
}

}  // namespace

bool GetDragAndDropAccepted(const TInterfaceList& list) {
  // Only a single item is examined: an empty list is refused, and a list of two or more is
  // accepted as it stands.
  if (list.size() != 1) return !list.empty();
  IRwbCustomComponentAttr* attr = AsAttr(list.front());
  if (attr == nullptr) return false;
  const bool descendant = TRwbUtils::IsDataSetDescendant(attr);
  const TCtrlCreationMode mode = attr->IntfGetCtrlCreationMode();
  if (auto* dataSet = dynamic_cast<IRwbDataSetAttr*>(attr)) {
    // Details need something to build from: 0 fields and 4 field definitions pass, 0 and 0 do not.
    if (mode == ccmDetails)
      return descendant && (dataSet->IntfGetFieldCount() > 0 || dataSet->IntfGetFieldDefCount() > 0);
    return descendant && mode != ccmNone;
  }
  return mode != ccmNone;
}

TRwbDragDBControl::TRwbDragDBControl(TControl* control, TInterfaceList list)
    : FControl(control), FSelList(std::move(list)) {}

TCursor TRwbDragDBControl::GetDragCursor(bool accepted, int x, int y) {
  // Cleared on each call, so a verdict from an earlier mouse position cannot reach Finished.
  FAccepted = false;
  const TCursor base = accepted ? crDrag : crNoDrop;
  if (IsNativePersonality(Personality())) return base;
  FCursorPoint = TPoint{x, y};
  const intptr_t window = WindowFromPoint(FCursorPoint).Window;
  if (FSelList.size() > 1) {
    // Several items are accepted only together: the first one that refuses, or is no attribute,
    // settles it.
    FAccepted = true;
    for (const auto& item : FSelList) {
      IRwbCustomComponentAttr* attr = AsAttr(item);
      if (attr == nullptr || !attr->IntfDotNetAcceptedDragAndDrop(window)) {
        FAccepted = false;
        break;
      }
    }
  } else if (!FSelList.empty()) {
    IRwbCustomComponentAttr* attr = AsAttr(FSelList.front());
    FAccepted =
        attr != nullptr && attr->IntfDotNetAcceptedDragAndDrop(window) && GetDragAndDropAccepted(FSelList);
  }
  return FAccepted ? crDrag : base;
}

void TRwbDragDBControl::Finished(void*, int, int, bool) {
  const String personality = Personality();
  // The native designers create their controls through the drop target.
  if (personality == "Delphi.Personality" || IsNativePersonality(personality)) return;
  if (!FAccepted) return;
  const TWindowAtPoint at = WindowFromPoint(FCursorPoint);
  // Screen to client: point (500, 300) over a window with origin (120, 80) gives (380, 220).
  const TPoint client{FCursorPoint.X - at.ClientOrigin.X, FCursorPoint.Y - at.ClientOrigin.Y};
  int y0 = client.Y;
  // Each call's return value is the base for the next control, 5 further down: from 220 the first
  // is created at 225, and if that returns 250 the next is at 255.
  for (const auto& item : FSelList)
    if (IRwbCustomComponentAttr* attr = AsAttr(item))
      y0 = attr->IntfDotNetCreateControl(at.Window, client.X, y0 + 5, true);
}

bool TDBControlTarget::DragOver(void* target, void* source, int, int) {
  // The casts from void* are unchecked, so the caller must pass exactly a TRwbDragDBControl* and a
  // TComponent*.
  auto* drag = static_cast<TRwbDragDBControl*>(source);
  auto* component = static_cast<TComponent*>(target);
  if (drag == nullptr) return false;
  if (component != nullptr && SameText(component->ClassName(), "TComponentContainer")) return false;
  return GetDragAndDropAccepted(drag->SelList());
}

void TDBControlTarget::DragDrop(void* target, void* source, int x, int y) {
  auto* drag = static_cast<TRwbDragDBControl*>(source);
  auto* component = static_cast<TComponent*>(target);
  if (drag == nullptr || component == nullptr) return;
  String targetName, formName;
  auto* control = dynamic_cast<TControl*>(component);
  // For a control on a TDBCtrlPanel the target is the panel's parent, and the form name comes from
  // the owner's owner, one level further up than in the other branch.
  if (component->ClassName() == "TDBCtrlPanel" && control != nullptr && control->Parent() != nullptr) {
    targetName = control->Parent()->Name;
    TComponent* owner = component->Owner();
    if (owner != nullptr && owner->Owner() != nullptr) formName = owner->Owner()->Name;
  } else {
    targetName = component->Name;
    if (component->Owner() != nullptr) formName = component->Owner()->Name;
  }
  // Stacks the controls downwards as Finished does, with x unchanged.
  int y0 = y;
  // A failing creation ends the drop and reaches the designer; what was
  // created before stays.
  for (const auto& item : drag->SelList())
    if (IRwbCustomComponentAttr* attr = AsAttr(item))
      y0 = attr->IntfCreateControl(Utf8ToUtf16Lenient(targetName), Utf8ToUtf16Lenient(formName), x, y0 + 5,
                                   true);
}

}  // namespace zel
