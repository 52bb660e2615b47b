// TStrings / TStringList: an ordered list of strings, each with an optional
// object pointer beside it.
//
// Rules shared by every list:
// - Comparison (IndexOf, IndexOfName, sorting) goes through CompareStrings:
//   byte order, ignoring the case of ASCII letters unless CaseSensitive is set
//   (it is off by default).
// - Names and values: a line "name=value" has the name before the first
//   NameValueSeparator and the value after it; a line without a separator has
//   an empty name.
// - Delimited text: items joined by Delimiter; an item is quoted (QuoteChar
//   around it, inner QuoteChars doubled) when it contains the delimiter or the
//   quote character, or, unless StrictDelimiter is set, a blank or a control
//   character. A list of one empty item reads as two quote characters.
//   Reading splits at the delimiter and, unless StrictDelimiter is set, also
//   at runs of blanks and control characters, which are skipped around items;
//   an item that starts with QuoteChar runs to the matching quote (a doubled
//   quote is one quote character; without a closing quote it runs to the end).
//   A delimiter at the very end adds an empty item.
// - CommaText is the delimited text with ',' and '"' and StrictDelimiter off,
//   whatever the list's own settings.
#pragma once

#include <initializer_list>
#include <vector>

#include "rtl/Types.h"

namespace zel {

enum class TDuplicates { dupIgnore, dupAccept, dupError };

class TStrings {
public:
  virtual ~TStrings() = default;

  virtual int Count() const = 0;
  virtual String Get(int index) const = 0;
  virtual void Put(int index, const String& s) = 0;
  virtual void Insert(int index, const String& s) = 0;
  virtual void Delete(int index) = 0;
  virtual void Clear() = 0;

  // The object beside a line; lists that keep none answer nullptr and ignore
  // PutObject. The list never owns the objects.
  virtual void* GetObject(int index) const;
  virtual void PutObject(int index, void* object);

  virtual int Add(const String& s);
  virtual int AddObject(const String& s, void* object);
  virtual void InsertObject(int index, const String& s, void* object);
  virtual int IndexOf(const String& s) const;
  int IndexOfObject(const void* object) const;
  virtual void Exchange(int index1, int index2);
  void Move(int curIndex, int newIndex);
  // Adds the other list's lines and objects.
  void AddStrings(const TStrings& other);
  // Replaces the lines and objects with the other list's, and takes its
  // delimiter, quote character, strictness, name-value separator and line
  // break.
  void Assign(const TStrings& other);

  String operator[](int index) const { return Get(index); }

  // Lines joined by LineBreak (each line followed by it); SetText splits on
  // CR, LF or CR LF.
  String GetText() const;
  void SetText(const String& text);

  String GetDelimitedText() const;
  void SetDelimitedText(const String& text);
  String GetCommaText() const;
  void SetCommaText(const String& text);

  char GetDelimiter() const { return FDelimiter; }
  void SetDelimiter(char c) { FDelimiter = c; }
  char GetQuoteChar() const { return FQuoteChar; }
  void SetQuoteChar(char c) { FQuoteChar = c; }
  bool GetStrictDelimiter() const { return FStrictDelimiter; }
  void SetStrictDelimiter(bool value) { FStrictDelimiter = value; }
  char GetNameValueSeparator() const { return FNameValueSeparator; }
  void SetNameValueSeparator(char c) { FNameValueSeparator = c; }

  // Names and values.
  String GetName(int index) const;
  int IndexOfName(const String& name) const;
  // The value of the first line with this name; empty when there is none.
  String GetValue(const String& name) const;
  // Sets the value of the first line with this name, adding a line when there
  // is none; an empty value deletes the line.
  void SetValue(const String& name, const String& value);
  // The text after the separator of a line; empty when it has none.
  String GetValueFromIndex(int index) const;
  void SetValueFromIndex(int index, const String& value);

  bool GetCaseSensitive() const { return FCaseSensitive; }
  virtual void SetCaseSensitive(bool value) { FCaseSensitive = value; }
  // < 0, 0 or > 0 as a sorts before, equal to or after b.
  virtual int CompareStrings(const String& a, const String& b) const;

  String LineBreak = "\n";

protected:
  virtual bool IsSorted() const { return false; }

private:
  String DelimitedText(char delimiter, char quote, bool strict) const;
  void ReadDelimited(const String& text, char delimiter, char quote, bool strict);

  char FDelimiter = ',';
  char FQuoteChar = '"';
  char FNameValueSeparator = '=';
  bool FStrictDelimiter = false;
  bool FCaseSensitive = false;
};

class TStringList : public TStrings {
public:
  TStringList() = default;
  TStringList(std::initializer_list<String> items);

  int Count() const override { return static_cast<int>(FItems.size()); }
  String Get(int index) const override;
  // Put and Insert raise EListError on a sorted list.
  void Put(int index, const String& s) override;
  void Insert(int index, const String& s) override;
  void Delete(int index) override;
  void Clear() override { FItems.clear(); }

  void* GetObject(int index) const override;
  void PutObject(int index, void* object) override;
  void InsertObject(int index, const String& s, void* object) override;
  // On a sorted list the line goes to its place; a line equal to one already
  // there is dropped (dupIgnore, returning the existing index), added
  // (dupAccept) or refused with EListError (dupError).
  int AddObject(const String& s, void* object) override;
  int Add(const String& s) override { return AddObject(s, nullptr); }
  int IndexOf(const String& s) const override;
  void Exchange(int index1, int index2) override;

  // Binary search of a sorted list: true and the first equal line's index, or
  // false and the index where s would go. On an unsorted list the result is
  // that of a search over unordered lines (meaningless), as in any list.
  bool Find(const String& s, int& index) const;
  // Sorts by CompareStrings; equal lines keep their order.
  virtual void Sort();

  bool GetSorted() const { return FSorted; }
  void SetSorted(bool value);
  TDuplicates GetDuplicates() const { return FDuplicates; }
  void SetDuplicates(TDuplicates value) { FDuplicates = value; }
  void SetCaseSensitive(bool value) override;

protected:
  bool IsSorted() const override { return FSorted; }

private:
  struct Item {
    String Text;
    void* Object = nullptr;
  };
  void CheckIndex(int index, bool forInsert = false) const;
  void CheckNotSorted() const;

  std::vector<Item> FItems;
  bool FSorted = false;
  TDuplicates FDuplicates = TDuplicates::dupIgnore;
};

}  // namespace zel
