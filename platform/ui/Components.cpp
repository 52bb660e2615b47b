/*
 * Keeps the ownership tree of components and tears it down in order, links image lists to their
 * observers, and emulates windows, messages, cursor, application and screen inside the process.
 * Owners delete their children, while owners, siblings and free-notification peers hear of a
 * removal through Notification. Messages go synchronously to the method stored in a handle map.
 * The rest turns shortcuts and captions into text. State shared by all callers sits in
 * function-local statics and a few globals, with no locking.
 */
#include <algorithm>

#include "ui/Ui.h"

namespace zel {

TComponent::TComponent(TComponent* owner) {
  if (owner != nullptr) owner->Insert(this);
}

void TComponent::Destroying() {
  // A derived destructor may call this early, while its own part still exists; the call from
  // ~TComponent then does nothing.
  if (FNotified) return;
  FNotified = true;
  // Walks a copy, since a Notification override may change the list. The back link goes first, so
  // the peer no longer holds this component when it is told.
  for (TComponent* other : std::vector<TComponent*>(FFreeNotifies)) {
    auto& back = other->FFreeNotifies;
    back.erase(std::remove(back.begin(), back.end(), this), back.end());
    other->Notification(this, opRemove);
  }
  FFreeNotifies.clear();
  if (FOwner != nullptr) FOwner->Remove(this);
}

TComponent::~TComponent() {
  Destroying();
  // Each deleted child calls Remove on this owner, which shortens FComponents and so ends the
  // loop. The flag makes Remove stop after unlinking, without notifying siblings or this
  // half-destroyed owner.
  FComponentState |= csDestroying;
  while (!FComponents.empty()) delete FComponents.back();
}

void TComponent::Insert(TComponent* child) {
  child->FOwner = this;
  FComponents.push_back(child);
}

void TComponent::Remove(TComponent* child) {
  FComponents.erase(std::remove(FComponents.begin(), FComponents.end(), child), FComponents.end());
  child->FOwner = nullptr;
  if (FComponentState & csDestroying) return;
  Notification(child, opRemove);
  for (TComponent* c : std::vector<TComponent*>(FComponents)) c->Notification(child, opRemove);
}

// Links both sides, so whichever component goes first tells the other. Repeated calls add nothing.
void TComponent::FreeNotification(TComponent* other) {
  if (other == nullptr || other == this) return;
  if (std::find(FFreeNotifies.begin(), FFreeNotifies.end(), other) == FFreeNotifies.end()) {
    FFreeNotifies.push_back(other);
    other->FFreeNotifies.push_back(this);
  }
}

void TComponent::RemoveFreeNotification(TComponent* other) {
  if (other == nullptr) return;
  FFreeNotifies.erase(std::remove(FFreeNotifies.begin(), FFreeNotifies.end(), other), FFreeNotifies.end());
  auto& back = other->FFreeNotifies;
  back.erase(std::remove(back.begin(), back.end(), this), back.end());
}

void TComponent::Notification(TComponent*, TOperation) {}

TChangeLink::~TChangeLink() {
  if (Sender != nullptr) Sender->UnRegisterChanges(this);
}

TCustomImageList::~TCustomImageList() {
  // Peers are notified while this is still a whole image list. Clearing Sender afterwards keeps
  // links that outlive the list from unregistering with it.
  Destroying();
  for (TChangeLink* link : FLinks) link->Sender = nullptr;
}

void TCustomImageList::RegisterChanges(TChangeLink* link) {
  if (link == nullptr) return;
  link->Sender = this;
  if (std::find(FLinks.begin(), FLinks.end(), link) == FLinks.end()) FLinks.push_back(link);
}

void TCustomImageList::UnRegisterChanges(TChangeLink* link) {
  if (link == nullptr) return;
  FLinks.erase(std::remove(FLinks.begin(), FLinks.end(), link), FLinks.end());
  // A link now registered with another list keeps its Sender.
  if (link->Sender == this) link->Sender = nullptr;
}

void TCustomImageList::Change() {
  // The copy lets a link register or unregister during Change.
  for (TChangeLink* link : std::vector<TChangeLink*>(FLinks)) link->Change();
}

namespace {

std::map<HWND, TWndMethod>& Windows() {
  static std::map<HWND, TWndMethod> windows;
  return windows;
}
HWND gNextWindow = 1;
int gDefCount = 0;
intptr_t gCursor = 0;

}  // namespace

HWND AllocateHWnd(TWndMethod method) {
  // Handles count up from 1 and are not reused after deallocation.
  const HWND h = gNextWindow++;
  Windows()[h] = std::move(method);
  return h;
}

void DeallocateHWnd(HWND window) { Windows().erase(window); }
bool IsWindow(HWND window) { return Windows().count(window) != 0; }

intptr_t SendMessage(HWND window, uint32_t msg, uintptr_t wParam, intptr_t lParam) {
  auto it = Windows().find(window);
  if (it == Windows().end()) return 0;
  TMessage m{msg, wParam, lParam, 0};
  // Copied so that a handler can deallocate its own window while it runs.
  TWndMethod method = it->second;
  method(m);
  return m.Result;
}

intptr_t DefWindowProc(HWND, uint32_t, uintptr_t, intptr_t) {
  ++gDefCount;
  return 0;
}

int DefWindowProcCount() { return gDefCount; }

TScreen& Screen() {
  static TScreen screen;
  return screen;
}

void SetCursor(intptr_t cursor) { gCursor = cursor; }
intptr_t GetCursor() { return gCursor; }

void TApplication::HandleException(const std::exception& e) {
  if (OnException)
    OnException(e);
  else
    ExceptionLog.emplace_back(e.what());
}

TApplication& Application() {
  static TApplication application;
  return application;
}

TSysLocale& SysLocale() {
  static TSysLocale locale;
  return locale;
}

bool NewStyleControls = true;

std::vector<String>& ShownMessages() {
  static std::vector<String> messages;
  return messages;
}

void ShowMessage(const String& text) { ShownMessages().push_back(text); }

// The low byte holds the key, the bits above it the modifiers.
TShortCut ShortCut(uint16_t key, TShortCut shift) { return TShortCut((key & 0xFF) | shift); }

String ShortCutToText(TShortCut shortCut) {
  const unsigned key = shortCut & 0xFF;
  String name;
  // Letters and digits are their own key codes; 0x70 gives F1, 0x87 gives F24 and 0x60 gives "Num
  // 0".
  if ((key >= 'A' && key <= 'Z') || (key >= '0' && key <= '9'))
    name = String(1, char(key));
  else if (key >= 0x70 && key <= 0x87)
    name = String("F").append(std::to_string(key - 0x6F));
  else if (key >= 0x60 && key <= 0x69)
    name = String("Num ").append(std::to_string(key - 0x60));
  else {
    static const std::map<unsigned, const char*> names = {
        {0x08, "BkSp"}, {0x09, "Tab"},   {0x0D, "Enter"}, {0x1B, "Esc"},  {0x20, "Space"},
        {0x21, "PgUp"}, {0x22, "PgDn"},  {0x23, "End"},   {0x24, "Home"}, {0x25, "Left"},
        {0x26, "Up"},   {0x27, "Right"}, {0x28, "Down"},  {0x2D, "Ins"},  {0x2E, "Del"},
        {0xBB, "="},    {0xBC, ","},     {0xBD, "-"},     {0xBE, "."},    {0xBF, "/"}};
    auto it = names.find(key);
    // A key with no name gives empty text, even when modifiers are set.
    if (it == names.end()) return String();
    name = it->second;
  }
  String text;
  if (shortCut & scShift) text += "Shift+";
  if (shortCut & scCtrl) text += "Ctrl+";
  if (shortCut & scAlt) text += "Alt+";
  text.append(name);
  return text;
}

String StripHotkey(const String& text) {
  String out;
  for (size_t i = 0; i < text.size(); ++i) {
    // Drops the marker and keeps what follows: "&File" gives "File", "A && B" gives "A & B". A
    // trailing "&" stays.
    if (text[i] == '&' && i + 1 < text.size()) ++i;
    out += text[i];
  }
  return out;
}

}  // namespace zel
