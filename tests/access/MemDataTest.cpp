/*
 * Checks record buffers, from the layout of slots, null flags and lengths to values, shared
 * objects, blobs and sets of rows fetched block by block. Fields are added first, then the layout
 * is fixed by InitFields or Open, and only then are buffers allocated and filled. Reference counts
 * and counters of destroyed objects show who owns what, so many checks depend on the exact order
 * of copies, frees and closes. Fakes supply the rows and failures, so no server is needed.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "access/VqAccess.h"
#include "access/VqMemData.h"

using namespace zel;

namespace {

// Adds one to an outside counter when destroyed, which makes releases visible. The counter must
// outlive the object.
class Counted : public TSharedObject {
public:
  explicit Counted(int* destroyed) : FDestroyed(destroyed) {}
  ~Counted() override { ++*FDestroyed; }

private:
  int* FDestroyed;
};

// Object fields get a fresh object per record, as a driver's would.
class ObjectData : public TMemData {
public:
  int Destroyed = 0;
  int Created = 0;

protected:
  void CreateComplexField(uint8_t* recBuf, const TFieldDesc* field) override {
    TMemData::CreateComplexField(recBuf, field);
    if (field->DataType == dtObject) {
      auto* obj = new Counted(&Destroyed);
      ++Created;
      // The slot takes over the object's first reference: the count is 1 once the record is built,
      // and freeing the record destroys the object unless others share it.
      Marshal::WritePtr(FieldSlot(field, recBuf), 0, obj->GetGCHandle());
    }
  }
};

// Frees the buffer at the end of its scope, along with the references its slots hold. The data
// must outlive it, so declare the data first.
struct RecBuf {
  TMemData& Data;
  uint8_t* Buf;
  explicit RecBuf(TMemData& d) : Data(d), Buf(d.AllocRecBuf()) {}
  ~RecBuf() { Data.FreeRecBuf(Buf); }
};

}  // namespace

TEST(RecordLayout, SlotsNullAreaAndLengths) {
  // The expected sizes follow from the lengths: text gets a terminator, so 10 characters take 11
  // bytes, or 22 when wide, while byte fields take just their length. dtExtString has an 8-byte
  // slot for a pointer but still keeps a length.
  struct Case {
    uint16_t type;
    int32_t length;
    int32_t size;
    bool hasLength;
  };
  const Case cases[] = {
      {dtString, 10, 11, true},  {dtWideString, 10, 22, true},
      {dtFixedChar, 4, 5, true}, {dtInt8, 0, 1, false},
      {dtInt16, 0, 2, false},    {dtInt32, 0, 4, false},
      {dtInt64, 0, 8, false},    {dtUInt32, 0, 4, false},
      {dtSingle, 0, 4, false},   {dtFloat, 0, 8, false},
      {dtCurrency, 0, 8, false}, {dtFMTBCD, 0, int32_t(sizeof(TBcd)), false},
      {dtDateTime, 0, 8, false}, {dtSQLTimeStamp, 0, int32_t(sizeof(TSQLTimeStamp)), false},
      {dtBoolean, 0, 2, false},  {dtBytes, 16, 16, true},
      {dtVarBytes, 7, 7, true},  {dtGuid, 38, 39, true},
      {dtExtString, 0, 8, true}, {dtBlob, 0, 8, false},
      {dtObject, 0, 8, false},   {dtCursor, 0, 8, false},
      {200, 0, 8, false},
  };
  TMemData data;
  for (const auto& c : cases) data.AddField("f" + std::to_string(data.FieldCount()), c.type, c.length);
  data.InitFields();
  int32_t end = 0;
  for (int i = 0; i < data.FieldCount(); ++i) {
    const auto& c = cases[i];
    TFieldDesc* f = data.GetField(i);
    SCOPED_TRACE(f->Name);
    EXPECT_EQ(f->Size, c.size);
    EXPECT_EQ(f->LengthOffset >= 0, c.hasLength);
    EXPECT_GE(f->Offset, end);  // slots do not overlap
    // Slots of 8 bytes or more start at a multiple of 8, even text ones, so there may be gaps
    // between fields.
    if (f->Size >= 8) {
      EXPECT_EQ(f->Offset % 8, 0);
    }
    end = f->Offset + f->Size;
    if (c.hasLength) {
      // The data area comes first, then one null byte per field, then the 4-byte lengths.
      EXPECT_GE(f->LengthOffset, data.GetDataSize() + data.FieldCount());
      EXPECT_LE(f->LengthOffset + 4, data.GetRecordSize());
    }
  }
  EXPECT_LE(end, data.GetDataSize());
  EXPECT_GE(data.GetRecordSize(), data.GetDataSize() + data.FieldCount());

  // varchar(3) in a 4-byte encoding: the driver asks for 3 * 4 + 1 bytes.
  TMemData wide;
  auto* f = wide.AddField("v", dtString, 3);
  // A size set before InitFields is kept for a text field; without it, length 3 would give 4
  // bytes.
  f->Size = 13;
  auto* n = wide.AddField("n", dtInt32);
  n->Size = 100;  // ignored for a fixed-size type
  wide.InitFields();
  EXPECT_EQ(f->Size, 13);
  EXPECT_EQ(n->Size, 4);
  uint8_t* rec = wide.AllocRecBuf();
  // Three characters of 4 bytes each fill the 12 bytes exactly, leaving the 13th for the
  // terminator.
  wide.PutFieldAsVariant(f, rec, Variant("\xF0\x9F\x98\x80\xF0\x9F\x98\x80\xF0\x9F\x98\x80"));
  EXPECT_EQ(wide.GetFieldAsVariant(f, rec).AsString().size(), 12u);
  wide.FreeRecBuf(rec);
}

TEST(RecordData, NullFlagsAndValues) {
  TMemData data;
  auto* i32 = data.AddField("i", dtInt32);
  auto* s = data.AddField("s", dtString, 5);
  auto* w = data.AddField("w", dtWideString, 3);
  auto* x = data.AddField("x", dtExtString);
  auto* b = data.AddField("b", dtBoolean);
  auto* i16 = data.AddField("i16", dtInt16);
  auto* d = data.AddField("d", dtFloat);
  data.InitFields();
  RecBuf rec(data);
  // A new buffer starts with all its fields NULL, before anything is put into it.
  for (int i = 0; i < data.FieldCount(); ++i) EXPECT_TRUE(data.GetNull(data.GetField(i), rec.Buf));
  EXPECT_TRUE(data.GetFieldAsVariant(i32, rec.Buf).IsNull());

  data.PutFieldAsVariant(i32, rec.Buf, Variant(-7));
  data.PutFieldAsVariant(s, rec.Buf, Variant("abc"));
  data.PutFieldAsVariant(w, rec.Buf, Variant(u"xy"));
  // A thousand characters cannot fit the 8-byte slot, so the text lives on the heap and the slot
  // points to it.
  data.PutFieldAsVariant(x, rec.Buf, Variant(String(1000, 'q')));
  data.PutFieldAsVariant(b, rec.Buf, Variant(true));
  data.PutFieldAsVariant(d, rec.Buf, Variant(2.5));
  EXPECT_EQ(data.GetFieldAsVariant(i32, rec.Buf).AsInteger(), -7);
  EXPECT_EQ(data.GetFieldAsVariant(s, rec.Buf).AsString(), "abc");
  EXPECT_EQ(data.GetFieldAsVariant(w, rec.Buf).AsWideString(), u"xy");
  EXPECT_EQ(data.GetFieldAsVariant(x, rec.Buf).AsString(), String(1000, 'q'));
  EXPECT_TRUE(data.GetFieldAsVariant(b, rec.Buf).AsBoolean());
  EXPECT_EQ(data.GetFieldAsVariant(d, rec.Buf).AsDouble(), 2.5);
  EXPECT_TRUE(data.GetNull(i16, rec.Buf));  // untouched neighbours stay NULL

  // A heap string given back reads as NULL, never through a stale pointer.
  data.FreeComplexField(rec.Buf, x);
  EXPECT_TRUE(data.GetFieldAsVariant(x, rec.Buf).IsNull());
  data.PutFieldAsVariant(x, rec.Buf, Variant("again"));
  EXPECT_EQ(data.GetFieldAsVariant(x, rec.Buf).AsString(), "again");

  // Setting NULL also resets the stored length to 0, and the neighbouring field keeps its value.
  data.SetNull(s, rec.Buf, true);
  EXPECT_TRUE(data.GetNull(s, rec.Buf));
  EXPECT_EQ(data.GetFieldDataLen(s, rec.Buf), 0u);
  EXPECT_FALSE(data.GetNull(i32, rec.Buf));
  data.PutFieldAsVariant(i32, rec.Buf, Variant::Null());
  EXPECT_TRUE(data.GetNull(i32, rec.Buf));

  // A value that does not fit the field raises and leaves the slot alone.
  data.PutFieldAsVariant(i16, rec.Buf, Variant(5));
  // 70000 is beyond the 32767 a 16-bit field can hold. The check has to come before the slot is
  // touched, since the 5 must survive.
  EXPECT_THROW(data.PutFieldAsVariant(i16, rec.Buf, Variant(70000)), EVariantOverflowError);
  EXPECT_EQ(data.GetFieldAsVariant(i16, rec.Buf).AsInteger(), 5);
}

// Writes longer than a slot are cut at its capacity, at a character
// boundary, and never reach the next slot.
TEST(RecordData, WritesStayInsideTheirSlot) {
  TMemData data;
  auto* s = data.AddField("s", dtString, 4);
  // An integer follows each narrow field, so a write that runs over its slot would change the
  // integer's value.
  auto* guard = data.AddField("g", dtInt32);
  auto* w = data.AddField("w", dtWideString, 2);
  auto* guard2 = data.AddField("g2", dtInt32);
  auto* v = data.AddField("v", dtVarBytes, 3);
  auto* guard3 = data.AddField("g3", dtInt32);
  data.InitFields();
  RecBuf rec(data);
  for (auto* g : {guard, guard2, guard3}) data.PutFieldAsVariant(g, rec.Buf, Variant(0x5A5A5A5A));

  struct Case {
    String text;
    String stored;
  };
  // Room is counted in bytes but cut by whole characters: in "ab" plus a euro sign the sign needs
  // bytes 3 to 5 of a 4-byte room, so it goes entirely.
  const Case cases[] = {
      {"abcd", "abcd"},
      {"abcdef", "abcd"},
      {"ab\xC3\xA9\xC3\xA9", "ab\xC3\xA9"},  // 4 bytes of room: the second e-acute does not fit
      {"a\xE2\x82\xAC", "a\xE2\x82\xAC"},
      {"ab\xE2\x82\xAC", "ab"},
      {"\xF0\x9F\x98\x80\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
  };
  for (const auto& c : cases) {
    data.PutFieldAsVariant(s, rec.Buf, Variant(c.text));
    EXPECT_EQ(data.GetFieldAsVariant(s, rec.Buf).AsString(), c.stored) << c.text;
  }
  // Wide room is counted in 16-bit units, here 2. A letter and a surrogate pair need 3, so just
  // the letter stays.
  data.PutFieldAsVariant(w, rec.Buf, Variant(u"abcdef"));
  EXPECT_EQ(data.GetFieldAsVariant(w, rec.Buf).AsWideString(), u"ab");
  data.PutFieldAsVariant(w, rec.Buf, Variant(u"a\U0001F600"));  // no lone half of a pair
  EXPECT_EQ(data.GetFieldAsVariant(w, rec.Buf).AsWideString(), u"a");
  data.PutFieldAsVariant(v, rec.Buf, Variant(TBytes{1, 2, 3, 4, 5}));
  EXPECT_EQ(data.GetFieldAsVariant(v, rec.Buf).AsBytes(), (TBytes{1, 2, 3}));
  const uint32_t raw = 0xFFFFFFFF;
  data.PutFieldData(s, rec.Buf, String(100000, 'z').data(), 100000);
  // The stated 400 bytes are also more than raw has, so copying that many would read past the
  // source as well as write past the slot.
  data.PutFieldData(guard3, rec.Buf, &raw, 400);  // a fixed slot takes its size only
  EXPECT_EQ(data.GetFieldAsVariant(guard3, rec.Buf).AsInteger(), -1);
  // The third guard is left out because it was overwritten on purpose just above.
  for (auto* g : {guard, guard2}) EXPECT_EQ(data.GetFieldAsVariant(g, rec.Buf).AsInteger(), 0x5A5A5A5A);
}

TEST(RecordData, ComplexFieldReferenceCounts) {
  ObjectData data;
  auto* obj = data.AddField("o", dtObject);
  data.AddField("n", dtInt32);
  data.InitFields();
  {
    RecBuf a(data), b(data);
    EXPECT_EQ(data.Created, 2);
    // The pointer is borrowed: asking for the object adds no reference, as the count of 1 shows.
    TSharedObject* first = data.GetFieldObject(obj, a.Buf);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->GetRefCount(), 1);

    // A copy shares the object: one more reference, and the copy's own
    // object is released.
    data.CopyRecord(a.Buf, b.Buf);
    EXPECT_EQ(data.Destroyed, 1);
    EXPECT_EQ(data.GetFieldObject(obj, b.Buf), first);
    EXPECT_EQ(first->GetRefCount(), 2);

    // Freeing a shared field drops one reference and clears the slot.
    data.FreeComplexField(b.Buf, obj);
    EXPECT_EQ(data.GetFieldObject(obj, b.Buf), nullptr);
    EXPECT_EQ(first->GetRefCount(), 1);
    EXPECT_EQ(data.Destroyed, 1);
    data.FreeComplexField(b.Buf, obj);  // twice is harmless: the slot is empty
    EXPECT_EQ(first->GetRefCount(), 1);

    // A variant holds its own reference.
    Variant v = data.GetFieldAsVariant(obj, a.Buf);
    EXPECT_EQ(first->GetRefCount(), 2);
    // The slot of b was emptied above, so nothing is released here; the three references are those
    // of a, b and the variant.
    data.PutFieldAsVariant(obj, b.Buf, v);
    EXPECT_EQ(first->GetRefCount(), 3);
  }
  EXPECT_EQ(data.Destroyed, 2);  // both records freed: every object gone
}

TEST(RecordData, FieldLookupAndErrors) {
  TMemData data;
  data.AddField("Name", dtString, 10);
  data.InitFields();
  // Names are matched without regard to case. FindField answers null for an unknown name, where
  // FieldByName raises.
  EXPECT_EQ(data.FindField("NAME"), data.GetField(0));
  EXPECT_EQ(data.FindField("other"), nullptr);
  EXPECT_THROW(data.FieldByName("other"), EDataError);
  // Only index 0 exists; both the index one past it and a negative one raise.
  EXPECT_THROW(data.GetField(1), EDataError);
  EXPECT_THROW(data.GetField(-1), EDataError);
}

// ---------------------------------------------------------------------------
// A record set fed by a fake block source: rows 1..Total, an int, a text and
// an object column; optionally failing at one block.
namespace {

class FakeCommand : public TVqCommand {
public:
  int Executed = 0;
  // Executing just counts, as the rows come from FetchBlock in the record set.
  void Execute(int, int) override { ++Executed; }
};

class FakeRecordSet : public TVqRecordSet {
public:
  int Total = 0;
  // Counted from 0, so 1 fails the second fetch; -1 matches no block.
  int FailAtBlock = -1;
  bool SwallowFailure = false;
  // Counts the calls to FetchBlock, including one that throws.
  int Blocks = 0;
  int Destroyed = 0;
  int Next = 1;

  FakeRecordSet() { SetCommand(std::make_unique<FakeCommand>()); }

protected:
  void CreateFieldDescs() override {
    AddField("id", dtInt32);
    AddField("txt", dtExtString);
    AddField("obj", dtObject);
  }
  void CreateComplexField(uint8_t* recBuf, const TFieldDesc* field) override {
    TVqRecordSet::CreateComplexField(recBuf, field);
    if (field->DataType == dtObject)
      Marshal::WritePtr(FieldSlot(field, recBuf), 0, (new Counted(&Destroyed))->GetGCHandle());
  }
  void ExecCommand(int, int) override {
    // Each execution starts the rows again from 1.
    Next = 1;
    TVqRecordSet::ExecCommand(1, 0);
  }
  int FetchBlock(TBlockHeader* block, bool) override {
    // The count is raised before the throw, so a failed block is counted too.
    if (Blocks++ == FailAtBlock) throw Exception("connection lost");
    int rows = 0;
    // Stops at a full block or at the last row. The number returned may therefore be less than the
    // block holds, down to 0.
    while (rows < block->ItemCount && Next <= Total) {
      uint8_t* rec = RecordOf(block, rows);
      PutFieldAsVariant(GetField(0), rec, Variant(Next));
      // Every third row leaves the text NULL, which gives the reading loop both kinds to check.
      if (Next % 3) PutFieldAsVariant(GetField(1), rec, Variant("row " + std::to_string(Next)));
      // The object was placed in the slot when the record was created, so only its null byte,
      // found after the data area, has to be cleared.
      rec[GetDataSize() + GetField(2)->NullIndex] = 0;
      ++rows;
      ++Next;
    }
    return rows;
  }
  // Answering true ends the fetch quietly with the rows so far; false lets the exception reach the
  // caller.
  bool ProcessFetchedException(const Exception&) override { return SwallowFailure; }
};

}  // namespace

TEST(RecordSet, FetchesBlocksOnDemandAndNavigates) {
  // The totals lie around the block size of 25: none, one, just under, exact, just over, and whole
  // or partial blocks after that.
  for (int total : {0, 1, 24, 25, 26, 60, 75}) {
    SCOPED_TRACE(total);
    FakeRecordSet rs;
    rs.Total = total;
    rs.SetSQL("SELECT * FROM t");
    rs.Open();
    EXPECT_EQ(rs.GetRecordCount(), std::min(total, 25));  // the first block only
    uint8_t* rec = rs.AllocRecBuf();
    int seen = 0;
    while (rs.GetNextRecord(rec)) {
      ++seen;
      EXPECT_EQ(rs.GetRecNo(), seen);
      EXPECT_EQ(rs.GetFieldAsVariant(rs.GetField(0), rec).AsInteger(), seen);
      if (seen % 3)
        EXPECT_EQ(rs.GetFieldAsVariant(rs.GetField(1), rec).AsString(), "row " + std::to_string(seen));
      else
        EXPECT_TRUE(rs.GetNull(rs.GetField(1), rec));
    }
    EXPECT_EQ(seen, total);
    EXPECT_TRUE(rs.GetEOF());
    // Another step at the end finds nothing and does no harm, and the count is now the true total.
    EXPECT_FALSE(rs.GetNextRecord(rec));
    EXPECT_EQ(rs.GetRecordCount(), total);
    // Backwards to the start.
    int back = total;
    while (rs.GetPriorRecord(rec)) EXPECT_EQ(rs.GetFieldAsVariant(rs.GetField(0), rec).AsInteger(), back--);
    // The first step back from the end gives the last row, so back starts at the total; it reaches
    // 0 only if each row was met once.
    EXPECT_EQ(back, 0);
    EXPECT_TRUE(rs.GetBOF());
    if (total > 30) {
      // Record numbers start at 1, so 30 is the fifth row of the second block.
      EXPECT_TRUE(rs.SetRecNo(30));
      EXPECT_EQ(rs.GetRecNo(), 30);
    }
    EXPECT_FALSE(rs.SetRecNo(total + 1));
    rs.FreeRecBuf(rec);
    rs.Close();
    // Every block's objects, and the one of our own buffer.
    EXPECT_EQ(rs.Destroyed, rs.Blocks * 25 + 1);
  }
}

TEST(RecordSet, FetchAllSetToEndAndFetchRows) {
  FakeRecordSet rs;
  rs.Total = 101;
  // Both limits are tried from outside: no rows at all, and one more than 16 bits can hold.
  EXPECT_THROW(rs.SetProp(prFetchRows, Variant(0)), EArgumentOutOfRangeException);
  EXPECT_THROW(rs.SetProp(prFetchRows, Variant(65536)), EArgumentOutOfRangeException);
  EXPECT_TRUE(rs.SetProp(prFetchRows, Variant(10)));
  rs.SetSQL("SELECT 1");
  rs.Open();
  EXPECT_EQ(rs.GetRecordCount(), 10);
  // Going to the end fetches whatever is left, here ten more blocks, the last with a single row.
  rs.SetToEnd();
  EXPECT_EQ(rs.GetRecordCount(), 101);
  EXPECT_TRUE(rs.GetFetched());
  // The position is after the last row, so one step back lands on row 101. A null buffer moves the
  // position without copying the record.
  EXPECT_TRUE(rs.GetPriorRecord(nullptr));
  EXPECT_EQ(rs.GetRecNo(), 101);
  rs.Close();
  EXPECT_EQ(rs.GetRecordCount(), 0);

  // A cancel before a fetch ends fetching with what is there.
  FakeRecordSet cancelled;
  cancelled.Total = 100;
  int fetches = 0;
  // The first call comes during Open and the second brings rows 26 to 50; the third sets cancel,
  // so two blocks of 25 remain.
  cancelled.FOnBeforeFetch = [&](bool& cancel) { cancel = ++fetches == 3; };
  cancelled.SetSQL("SELECT 1");
  cancelled.Open();
  cancelled.SetToEnd();
  EXPECT_EQ(cancelled.GetRecordCount(), 50);
  EXPECT_TRUE(cancelled.GetFetched());

  FakeRecordSet huge;
  huge.Total = 10;
  huge.FFetchRows = 70000;  // set past the property's check: still refused, not cut to 4464
  huge.SetSQL("SELECT 1");
  EXPECT_THROW(huge.Open(), EArgumentOutOfRangeException);

  FakeRecordSet all;
  all.Total = 60;
  // With this flag Open itself reads all blocks, not just the first.
  all.FFetchAll = true;
  all.SetSQL("SELECT 1");
  all.Open();
  EXPECT_EQ(all.GetRecordCount(), 60);
}

TEST(RecordSet, FetchFailureFreesTheBlock) {
  {
    FakeRecordSet rs;
    rs.Total = 100;
    rs.FailAtBlock = 1;
    rs.SetSQL("SELECT 1");
    rs.Open();
    // Open has already used the good block, so the failure comes out of the navigation that needs
    // the second.
    EXPECT_THROW(
        {
          while (rs.GetNextRecord(nullptr)) {
          }
        },
        Exception);
    // Rows fetched before the failure stay available until Close.
    EXPECT_EQ(rs.GetRecordCount(), 25);
    rs.Close();
    // Two blocks of 25 records were created, and the one that failed before any row was filled is
    // released as well.
    EXPECT_EQ(rs.Destroyed, 50);  // the failed block's objects too
  }
  {
    FakeRecordSet rs;
    rs.Total = 100;
    rs.FailAtBlock = 1;
    rs.SwallowFailure = true;
    rs.SetSQL("SELECT 1");
    rs.Open();
    int n = 0;
    while (rs.GetNextRecord(nullptr)) ++n;
    // With the failure swallowed, the loop ends as if the data had ended there.
    EXPECT_EQ(n, 25);
  }
  FakeRecordSet first;
  first.Total = 5;
  // Here the failure happens inside Open, which must undo its work: the set is left neither active
  // nor prepared.
  first.FailAtBlock = 0;
  first.SetSQL("SELECT 1");
  EXPECT_THROW(first.Open(), Exception);
  EXPECT_FALSE(first.Active());
  EXPECT_FALSE(first.GetPrepared());
  FakeRecordSet empty;
  EXPECT_THROW(empty.Open(), Exception);  // no SQL
}

TEST(RecordData, DataHelperBuildsInMemoryRows) {
  ObjectData data;
  // Held by a pointer so that the helper can be destroyed before the counters are compared; it has
  // a record of its own to release.
  auto owned = std::make_unique<TDataHelper>(data);
  TDataHelper& helper = *owned;
  helper.AddField("NAME", dtString, 100);
  helper.AddField("POSITION", dtInt32);
  helper.AddField("OBJ", dtObject);
  // The round for -1 sets no name, which makes a first row with a NULL name and position 0; the
  // others are p0 to p2 at 1 to 3.
  for (int k = -1; k < 3; ++k) {
    helper.InitRecord();
    if (k >= 0) helper.SetFieldValue("NAME", Variant("p" + std::to_string(k)));
    // Values can be set by index as well as by name; index 1 is POSITION.
    helper.SetFieldValue(1, Variant(k + 1));
    helper.AppendRecord();
  }
  EXPECT_THROW(helper.SetFieldValue("missing", Variant(1)), EDataError);
  ASSERT_EQ(data.GetRecordCount(), 4);
  // Appending and reading share one position, so it has to go back before the first row.
  data.SetToBegin();
  uint8_t* rec = data.AllocRecBuf();
  int k = -1;
  while (data.GetNextRecord(rec)) {
    EXPECT_EQ(data.GetFieldAsVariant(data.GetField(1), rec).AsInteger(), k + 1);
    if (k < 0)
      EXPECT_TRUE(data.GetNull(data.GetField(0), rec));
    else
      EXPECT_EQ(data.GetFieldAsVariant(data.GetField(0), rec).AsString(), "p" + std::to_string(k));
    ++k;
  }
  EXPECT_EQ(k, 3);
  data.FreeRecBuf(rec);
  data.Close();
  // The order matters: the test's buffer, the stored rows and then the helper's record give up
  // their objects, and only after that can the two counters match.
  owned.reset();
  EXPECT_EQ(data.Destroyed, data.Created);  // re-initialised and appended records leak nothing
}

TEST(RecordData, ComparesFieldValues) {
  TMemData data;
  auto* i = data.AddField("i", dtInt32);
  auto* s = data.AddField("s", dtString, 10);
  auto* x = data.AddField("x", dtExtString);
  auto* f = data.AddField("f", dtFloat);
  auto* c = data.AddField("c", dtCurrency);
  auto* b = data.AddField("b", dtFMTBCD);
  // This field is given no value at first, so it serves as the NULL case in the table.
  auto* n = data.AddField("n", dtInt16);
  data.InitFields();
  RecBuf rec(data);
  data.PutFieldAsVariant(i, rec.Buf, Variant(10));
  data.PutFieldAsVariant(s, rec.Buf, Variant("Abc"));
  data.PutFieldAsVariant(x, rec.Buf, Variant("abcdef"));
  data.PutFieldAsVariant(f, rec.Buf, Variant(-1.5));
  // Scaled values count ten-thousandths, so this is -2, which sorts below the -1 in the table.
  data.PutFieldAsVariant(c, rec.Buf, Variant(Currency::FromScaled(-20000)));
  data.PutFieldAsVariant(b, rec.Buf, Variant(StrToBcd("10")));
  struct Case {
    const TFieldDesc* field;
    Variant value;
    uint8_t options;
    // Positive when the record's field sorts after the value, negative when before, and 0 when
    // they match.
    int sign;
  };
  const Case cases[] = {
      {i, Variant(9), 0, 1},  // by value, not text: 10 > 9
      {i, Variant(10), 0, 0},
      {i, Variant(-2), 0, 1},
      {i, Variant("11"), 0, -1},
      {s, Variant("Abc"), 0, 0},
      {s, Variant("abc"), 0, -1},  // 'A' < 'a'
      {s, Variant("abc"), TMemData::coCaseInsensitive, 0},
      {s, Variant("Ab"), 0, 1},
      {s, Variant("Ab"), TMemData::coPartialKey, 0},  // begins with the value
      {x, Variant("abc"), TMemData::coPartialKey, 0},
      {x, Variant("abd"), TMemData::coPartialKey, -1},
      {f, Variant(-2.0), 0, 1},
      {c, Variant(-1), 0, -1},
      {b, Variant(StrToBcd("9")), 0, 1},
      {b, Variant(StrToBcd("-10")), 0, 1},
      {n, Variant(1), 0, -1},  // NULL sorts first
      {i, Variant::Null(), 0, 1},
  };
  for (const auto& cs : cases) {
    SCOPED_TRACE(cs.field->Name + " vs " + VarToStr(cs.value));
    int r = data.CompareFieldValue(cs.field, rec.Buf, cs.value, cs.options);
    // Only the sign of the result has a meaning, so it is reduced to -1, 0 or 1 before comparing.
    EXPECT_EQ((r > 0) - (r < 0), cs.sign);
  }
  data.PutFieldAsVariant(n, rec.Buf, Variant(1));
  // The value has to fit the field's 16-bit type, so 70000 raises instead of counting as greater.
  EXPECT_THROW(data.CompareFieldValue(n, rec.Buf, Variant(70000)), EVariantOverflowError);
}

// A composite field's attributes follow it as fields without slots of their
// own; a driver answers their values from the object.
TEST(RecordData, ObjectFieldsGetAttributeFields) {
  // The types are nested: the outer one has a street text and an object, and that object holds an
  // integer zip.
  auto inner = MakeShared<TObjectType>();
  inner->AddAttribute()->Name = "zip";
  inner->GetAttributes(0)->DataType = dtInt32;
  auto outer = MakeShared<TObjectType>();
  TAttribute* street = outer->AddAttribute();
  street->Name = "street";
  street->DataType = dtString;
  street->Length = 40;
  TAttribute* where = outer->AddAttribute();
  where->Name = "where";
  where->DataType = dtObject;
  where->ObjectType = inner;

  class RowData : public ObjectData {
  protected:
    // Only street answers NULL, so zip goes on to GetChildFieldValue.
    bool GetChildFieldIsNull(const TFieldDesc* field, const uint8_t*) const override {
      return field->ActualName == "street";
    }
    Variant GetChildFieldValue(const TFieldDesc* field, const uint8_t* recBuf) const override {
      // The top field's object is what the record holds.
      const TFieldDesc* top = field;
      while (top->ParentField) top = top->ParentField;
      // The answer is 7 if the record holds an object and -1 if not, so a 7 proves that the climb
      // ended at the field that owns the slot.
      return Variant(GetFieldObject(top, recBuf) ? 7 : -1);
    }
  } data;
  TFieldDesc* addr = data.AddField("addr", dtObject);
  addr->ObjectType = outer;
  // Attributes are added to the end of the field list, so this has to run before n is added for
  // them to follow their owner.
  data.InitObjectFields(outer.Get(), addr);
  data.AddField("n", dtInt32);
  data.InitFields();
  std::vector<String> names;
  for (int i = 0; i < data.FieldCount(); ++i) names.push_back(data.GetField(i)->Name);
  // Attributes come depth first, each named by its full path, and n follows them.
  EXPECT_EQ(names, (std::vector<String>{"addr", "addr.street", "addr.where", "addr.where.zip", "n"}));
  EXPECT_EQ(data.FieldByName("addr.where.zip")->ParentField, data.FieldByName("addr.where"));
  EXPECT_EQ(data.FieldByName("addr.street")->Size, 0);
  {
    RecBuf rec(data);
    EXPECT_EQ(data.Created, 1);  // one object per record: the top field's
    EXPECT_TRUE(data.GetNull(data.FieldByName("addr.street"), rec.Buf));
    // From zip the climb passes addr.where and ends at addr, the only one of the three with an
    // object in the record.
    EXPECT_EQ(data.GetFieldAsVariant(data.FieldByName("addr.where.zip"), rec.Buf).AsInteger(), 7);
    // An attribute has no slot to write to, so putting a value raises, while an ordinary field of
    // the same record still takes one.
    EXPECT_THROW(data.PutFieldAsVariant(data.FieldByName("addr.street"), rec.Buf, Variant("x")), EDataError);
    data.PutFieldAsVariant(data.FieldByName("n"), rec.Buf, Variant(3));
    EXPECT_EQ(data.GetFieldAsVariant(data.FieldByName("n"), rec.Buf).AsInteger(), 3);
  }
  EXPECT_EQ(data.Destroyed, 1);
}

// Readers decode into the place BeginFieldWrite gives and never past the
// capacity it answers, whatever length they report.
TEST(RecordData, DirectWritesAreBounded) {
  TMemData data;
  auto* s = data.AddField("s", dtString, 3);
  auto* x = data.AddField("x", dtExtString);
  auto* v = data.AddField("v", dtVarBytes, 2);
  auto* i = data.AddField("i", dtInt32);
  // This field follows the one written last and would show a write that went too far.
  auto* g = data.AddField("g", dtInt32);
  data.InitFields();
  RecBuf rec(data);
  data.PutFieldAsVariant(g, rec.Buf, Variant(0x5A5A5A5A));
  struct Case {
    TFieldDesc* field;
    String bytes;
    // What the reader claims to have written, which may differ from the bytes it was given room
    // for.
    uint32_t reported;
    uint32_t capacity;
    String stored;
  };
  const Case cases[] = {
      {s, "abcdef", 6, 3, "abc"},    {s, "ab", 2, 3, "ab"}, {x, "hello", 5, 5, "hello"},
      {x, "hello", 900, 5, "hello"},  // a reader that over-reports is cut to its buffer
      {v, "xyz", 3, 2, "xy"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.field->Name + " " + c.bytes);
    uint32_t cap = 0;
    // The call takes the length wanted and answers the place and its capacity. A fixed slot gives
    // its own limit, such as 3 for s; the heap string is given the 5 bytes asked for.
    uint8_t* place = data.BeginFieldWrite(c.field, rec.Buf, uint32_t(c.bytes.size()), cap);
    EXPECT_EQ(cap, c.capacity);
    std::memcpy(place, c.bytes.data(), std::min<size_t>(cap, c.bytes.size()));
    // Finishing stores the length, cut to the capacity: 900 reported for a 5-byte place becomes 5.
    // Without this step the field would not know how much was written.
    data.FinishFieldWrite(c.field, rec.Buf, c.reported);
    Variant got = data.GetFieldAsVariant(c.field, rec.Buf);
    if (c.field == v) {
      EXPECT_EQ(got.AsBytes(), TBytes(c.stored.begin(), c.stored.end()));
    } else {
      EXPECT_EQ(got.AsString(), c.stored);
    }
  }
  uint32_t cap = 0;
  int32_t value = -9;
  // A fixed-size field goes through the same two calls, with its own 4 bytes as the capacity.
  std::memcpy(data.BeginFieldWrite(i, rec.Buf, 4, cap), &value, 4);
  EXPECT_EQ(cap, 4u);
  data.FinishFieldWrite(i, rec.Buf, 4);
  EXPECT_EQ(data.GetFieldAsVariant(i, rec.Buf).AsInteger(), -9);
  EXPECT_EQ(data.GetFieldAsVariant(g, rec.Buf).AsInteger(), 0x5A5A5A5A);
}

TEST(RecordData, BlobFieldsHoldOneBlobEach) {
  TMemData data;
  auto* blob = data.AddField("b", dtBlob);
  auto* memo = data.AddField("m", dtMemo);
  auto* wide = data.AddField("w", dtWideMemo);
  data.AddField("n", dtInt32);
  data.Open();
  struct Case {
    const TFieldDesc* field;
    bool unicode;
    Variant value;
  };
  const Case cases[] = {
      {blob, false, Variant(TBytes{0, 1, 0xFF, 0})},
      {memo, false, Variant(String("h\xC3\xA9llo"))},
      {wide, true, Variant(WideString(u"w\u00EFde \U0001F600"))},
  };

  std::vector<TSharedRef<TSharedObject>> held;  // outlive the records: counts stay readable
  {
    RecBuf a(data), b(data);
    for (const Case& c : cases) {
      SCOPED_TRACE(c.field->Name);
      // A blob is there as soon as the record is, but it is empty and the field still reads as
      // NULL.
      TBlob* ba = data.GetFieldBlob(c.field, a.Buf);
      ASSERT_NE(ba, nullptr);
      EXPECT_NE(ba, data.GetFieldBlob(c.field, b.Buf));  // one blob per record
      EXPECT_EQ(ba->GetIsUnicode(), c.unicode);
      EXPECT_EQ(data.GetFieldObject(c.field, a.Buf)->GetRefCount(), 1);
      EXPECT_TRUE(data.GetNull(c.field, a.Buf));
      EXPECT_TRUE(data.GetFieldAsVariant(c.field, a.Buf).IsNull());

      data.PutFieldAsVariant(c.field, a.Buf, c.value);
      EXPECT_FALSE(data.GetNull(c.field, a.Buf));
      EXPECT_EQ(data.GetFieldAsVariant(c.field, a.Buf), c.value);
      EXPECT_EQ(data.CompareFieldValue(c.field, a.Buf, c.value), 0);
      // Share adds a reference of the test's own. The entries follow the order of the cases, so
      // held[0] is the bytes blob and held[1] the memo.
      held.push_back(TSharedRef<TSharedObject>::Share(data.GetFieldObject(c.field, a.Buf)));
    }
    EXPECT_LT(data.CompareFieldValue(memo, a.Buf, Variant(String("z"))), 0);
    // When one value begins with the other, the longer sorts after it.
    EXPECT_GT(data.CompareFieldValue(blob, a.Buf, Variant(TBytes{0, 1})), 0);

    // A copy shares each blob; the copy's own blobs go.
    TSharedRef<TSharedObject> replaced = TSharedRef<TSharedObject>::Share(data.GetFieldObject(memo, b.Buf));
    data.CopyRecord(a.Buf, b.Buf);
    // The record's own memo was released by the copy, which leaves only the test's reference.
    EXPECT_EQ(replaced->GetRefCount(), 1);
    for (const Case& c : cases) {
      SCOPED_TRACE(c.field->Name);
      EXPECT_EQ(data.GetFieldObject(c.field, b.Buf), data.GetFieldObject(c.field, a.Buf));
      EXPECT_EQ(data.GetFieldObject(c.field, a.Buf)->GetRefCount(), 3);  // a, b, held
      EXPECT_EQ(data.GetFieldAsVariant(c.field, b.Buf), c.value);
    }
    // Stored records share them too, until the data is cleared.
    data.AppendRecord(a.Buf);
    // The four are a, b, the test's and the stored row; clearing the data takes away the last.
    EXPECT_EQ(held[0]->GetRefCount(), 4);
    data.ClearData();
    EXPECT_EQ(held[0]->GetRefCount(), 3);

    // Freeing a field drops the record's reference and leaves it NULL.
    data.FreeComplexField(b.Buf, memo);
    EXPECT_EQ(data.GetFieldObject(memo, b.Buf), nullptr);
    EXPECT_TRUE(data.GetNull(memo, b.Buf));
    // Record a and the test still hold the memo.
    EXPECT_EQ(held[1]->GetRefCount(), 2);
    // A value put there gets a blob of its own.
    data.PutFieldAsVariant(memo, b.Buf, Variant(String("new")));
    // Writing into the shared blob instead would change the value of record a as well.
    EXPECT_NE(data.GetFieldObject(memo, b.Buf), held[1].Get());
    EXPECT_EQ(data.GetFieldAsVariant(memo, a.Buf), cases[1].value);
  }
  // With both records gone, the test's own reference must be the last one on each blob.
  for (const auto& h : held) EXPECT_EQ(h->GetRefCount(), 1);
}

// A blob field is NULL only if its flag says so and its blob is empty. Content overrides the flag,
// and a cleared flag makes empty content a real value.
TEST(RecordData, BlobNullIsAnsweredByItsContent) {
  TMemData data;
  auto* memo = data.AddField("m", dtMemo);
  data.Open();
  RecBuf r(data);
  // The pointer is borrowed from the record and used through the puts below, which fill and empty
  // this same blob.
  TBlob* blob = data.GetFieldBlob(memo, r.Buf);

  // A reader fills the blob in place, the flag still saying NULL.
  blob->SetAsString("abc");
  EXPECT_FALSE(data.GetNullByBlob(memo, r.Buf));
  EXPECT_FALSE(data.GetNull(memo, r.Buf));
  EXPECT_EQ(data.GetFieldAsVariant(memo, r.Buf), Variant(String("abc")));
  blob->Clear();
  // The flag was not changed by filling the blob directly, so emptying it makes the field NULL
  // again.
  EXPECT_TRUE(data.GetNull(memo, r.Buf));

  // Setting NULL empties the blob, so that the NULL holds.
  data.PutFieldAsVariant(memo, r.Buf, Variant(String("abc")));
  data.PutFieldAsVariant(memo, r.Buf, Variant::Null());
  EXPECT_EQ(blob->GetSize(), 0);
  EXPECT_TRUE(data.GetNull(memo, r.Buf));

  // An empty value is not NULL.
  data.PutFieldAsVariant(memo, r.Buf, Variant(String()));
  // The size is 0 here as well; what differs from the NULL above is the flag, which the put has
  // cleared.
  EXPECT_FALSE(data.GetNull(memo, r.Buf));
  EXPECT_EQ(data.GetFieldAsVariant(memo, r.Buf), Variant(String()));
}
