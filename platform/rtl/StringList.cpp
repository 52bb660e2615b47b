#include "rtl/StringList.h"

#include <algorithm>

#include "rtl/Exceptions.h"
#include "rtl/Format.h"
#include "rtl/StrUtils.h"

namespace zel {

namespace {

// Blanks and control characters, which separate items in loose delimited text.
bool IsLooseBlank(char c) {
  auto u = static_cast<unsigned char>(c);
  return u >= 1 && u <= ' ';
}

String QuotedStr(const String& s, char quote) {
  String out;
  out.reserve(s.size() + 2);
  out += quote;
  for (char c : s) {
    out += c;
    if (c == quote) out += quote;
  }
  out += quote;
  return out;
}

}  // namespace

void* TStrings::GetObject(int) const { return nullptr; }

void TStrings::PutObject(int, void*) {}

int TStrings::Add(const String& s) {
  int index = Count();
  Insert(index, s);
  return index;
}

int TStrings::AddObject(const String& s, void* object) {
  int index = Add(s);
  PutObject(index, object);
  return index;
}

void TStrings::InsertObject(int index, const String& s, void* object) {
  Insert(index, s);
  PutObject(index, object);
}

int TStrings::IndexOf(const String& s) const {
  for (int i = 0, n = Count(); i < n; ++i)
    if (CompareStrings(Get(i), s) == 0) return i;
  return -1;
}

int TStrings::IndexOfObject(const void* object) const {
  for (int i = 0, n = Count(); i < n; ++i)
    if (GetObject(i) == object) return i;
  return -1;
}

void TStrings::Exchange(int index1, int index2) {
  String s1 = Get(index1), s2 = Get(index2);
  void* o1 = GetObject(index1);
  void* o2 = GetObject(index2);
  Put(index1, s2);
  PutObject(index1, o2);
  Put(index2, s1);
  PutObject(index2, o1);
}

void TStrings::Move(int curIndex, int newIndex) {
  if (curIndex == newIndex) return;
  String s = Get(curIndex);
  void* o = GetObject(curIndex);
  Delete(curIndex);
  InsertObject(newIndex, s, o);
}

void TStrings::AddStrings(const TStrings& other) {
  if (&other == this) {
    TStringList copy;
    copy.AddStrings(other);
    AddStrings(copy);
    return;
  }
  for (int i = 0, n = other.Count(); i < n; ++i) AddObject(other.Get(i), other.GetObject(i));
}

void TStrings::Assign(const TStrings& other) {
  if (&other == this) return;
  Clear();
  FDelimiter = other.FDelimiter;
  FQuoteChar = other.FQuoteChar;
  FStrictDelimiter = other.FStrictDelimiter;
  FNameValueSeparator = other.FNameValueSeparator;
  LineBreak = other.LineBreak;
  AddStrings(other);
}

String TStrings::GetText() const {
  String out;
  for (int i = 0, n = Count(); i < n; ++i) {
    out += Get(i);
    out += LineBreak;
  }
  return out;
}

void TStrings::SetText(const String& text) {
  Clear();
  size_t start = 0, i = 0;
  while (i < text.size()) {
    char c = text[i];
    if (c == '\r' || c == '\n') {
      Add(text.substr(start, i - start));
      if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
      start = ++i;
    } else {
      ++i;
    }
  }
  if (start < text.size()) Add(text.substr(start));
}

String TStrings::DelimitedText(char delimiter, char quote, bool strict) const {
  int n = Count();
  if (n == 1 && Get(0).empty()) return quote != 0 ? String(2, quote) : String();
  String out;
  for (int i = 0; i < n; ++i) {
    String s = Get(i);
    bool needsQuote = false;
    if (quote != 0)
      for (char c : s)
        if (c == quote || c == delimiter || (!strict && IsLooseBlank(c))) {
          needsQuote = true;
          break;
        }
    if (i > 0) out += delimiter;
    out += needsQuote ? QuotedStr(s, quote) : s;
  }
  return out;
}

void TStrings::ReadDelimited(const String& text, char delimiter, char quote, bool strict) {
  Clear();
  // An embedded NUL ends the text.
  const size_t n = std::min(text.size(), text.find('\0'));
  size_t i = 0;
  auto skipBlanks = [&] {
    if (!strict)
      while (i < n && IsLooseBlank(text[i])) ++i;
  };
  skipBlanks();
  while (i < n) {
    String item;
    if (quote != 0 && text[i] == quote) {
      ++i;
      while (i < n) {
        if (text[i] == quote) {
          ++i;
          if (i < n && text[i] == quote) {
            item += quote;
            ++i;
          } else {
            break;
          }
        } else {
          item += text[i++];
        }
      }
    } else {
      size_t start = i;
      while (i < n && text[i] != delimiter && (strict || !IsLooseBlank(text[i]))) ++i;
      item.assign(text, start, i - start);
    }
    Add(item);
    skipBlanks();
    if (i < n && text[i] == delimiter) {
      if (i + 1 == n) Add(String());
      ++i;
      skipBlanks();
    }
  }
}

String TStrings::GetDelimitedText() const { return DelimitedText(FDelimiter, FQuoteChar, FStrictDelimiter); }

void TStrings::SetDelimitedText(const String& text) {
  ReadDelimited(text, FDelimiter, FQuoteChar, FStrictDelimiter);
}

String TStrings::GetCommaText() const { return DelimitedText(',', '"', false); }

void TStrings::SetCommaText(const String& text) { ReadDelimited(text, ',', '"', false); }

String TStrings::GetName(int index) const {
  String s = Get(index);
  auto pos = s.find(FNameValueSeparator);
  return pos == String::npos ? String() : s.substr(0, pos);
}

int TStrings::IndexOfName(const String& name) const {
  for (int i = 0, n = Count(); i < n; ++i) {
    String s = Get(i);
    auto pos = s.find(FNameValueSeparator);
    if (pos != String::npos && CompareStrings(s.substr(0, pos), name) == 0) return i;
  }
  return -1;
}

String TStrings::GetValue(const String& name) const {
  int i = IndexOfName(name);
  return i < 0 ? String() : GetValueFromIndex(i);
}

void TStrings::SetValue(const String& name, const String& value) {
  int i = IndexOfName(name);
  if (value.empty()) {
    if (i >= 0) Delete(i);
    return;
  }
  String line = name + FNameValueSeparator + value;
  if (i < 0) {
    Add(line);
  } else if (IsSorted()) {
    // A sorted list takes no Put: the line moves to its new place.
    Delete(i);
    Add(line);
  } else {
    Put(i, line);
  }
}

String TStrings::GetValueFromIndex(int index) const {
  String s = Get(index);
  auto pos = s.find(FNameValueSeparator);
  return pos == String::npos ? String() : s.substr(pos + 1);
}

void TStrings::SetValueFromIndex(int index, const String& value) {
  String line = GetName(index) + FNameValueSeparator + value;
  if (value.empty()) {
    Delete(index);
  } else if (IsSorted()) {
    void* object = GetObject(index);
    Delete(index);
    AddObject(line, object);
  } else {
    Put(index, line);
  }
}

int TStrings::CompareStrings(const String& a, const String& b) const {
  if (FCaseSensitive) return a.compare(b);
  return CompareText(a, b);
}

TStringList::TStringList(std::initializer_list<String> items) {
  FItems.reserve(items.size());
  for (const auto& s : items) FItems.push_back({s, nullptr});
}

void TStringList::CheckIndex(int index, bool forInsert) const {
  int limit = Count() + (forInsert ? 1 : 0);
  if (index < 0 || index >= limit) throw EListError(Format("List index out of bounds (%d)", {index}));
}

void TStringList::CheckNotSorted() const {
  if (FSorted) throw EListError("Operation not allowed on sorted list");
}

String TStringList::Get(int index) const {
  CheckIndex(index);
  return FItems[static_cast<size_t>(index)].Text;
}

void TStringList::Put(int index, const String& s) {
  CheckNotSorted();
  CheckIndex(index);
  FItems[static_cast<size_t>(index)].Text = s;
}

void TStringList::Insert(int index, const String& s) { InsertObject(index, s, nullptr); }

void TStringList::InsertObject(int index, const String& s, void* object) {
  CheckNotSorted();
  CheckIndex(index, true);
  FItems.insert(FItems.begin() + index, Item{s, object});
}

void TStringList::Delete(int index) {
  CheckIndex(index);
  FItems.erase(FItems.begin() + index);
}

void* TStringList::GetObject(int index) const {
  CheckIndex(index);
  return FItems[static_cast<size_t>(index)].Object;
}

void TStringList::PutObject(int index, void* object) {
  CheckIndex(index);
  FItems[static_cast<size_t>(index)].Object = object;
}

int TStringList::AddObject(const String& s, void* object) {
  int index = Count();
  if (FSorted) {
    if (Find(s, index)) {
      if (FDuplicates == TDuplicates::dupIgnore) return index;
      if (FDuplicates == TDuplicates::dupError) throw EListError("String list does not allow duplicates");
    }
  }
  FItems.insert(FItems.begin() + index, Item{s, object});
  return index;
}

int TStringList::IndexOf(const String& s) const {
  if (!FSorted) return TStrings::IndexOf(s);
  int index;
  return Find(s, index) ? index : -1;
}

void TStringList::Exchange(int index1, int index2) {
  CheckIndex(index1);
  CheckIndex(index2);
  std::swap(FItems[static_cast<size_t>(index1)], FItems[static_cast<size_t>(index2)]);
}

bool TStringList::Find(const String& s, int& index) const {
  auto it = std::lower_bound(FItems.begin(), FItems.end(), s, [this](const Item& item, const String& key) {
    return CompareStrings(item.Text, key) < 0;
  });
  index = static_cast<int>(it - FItems.begin());
  return it != FItems.end() && CompareStrings(it->Text, s) == 0;
}

void TStringList::Sort() {
  std::stable_sort(FItems.begin(), FItems.end(),
                   [this](const Item& a, const Item& b) { return CompareStrings(a.Text, b.Text) < 0; });
}

void TStringList::SetSorted(bool value) {
  if (value && !FSorted) Sort();
  FSorted = value;
}

void TStringList::SetCaseSensitive(bool value) {
  if (value == GetCaseSensitive()) return;
  TStrings::SetCaseSensitive(value);
  if (FSorted) Sort();
}

}  // namespace zel
