/*
 * Drives the blob from its linked list of pieces up through byte reads, writes and cuts, text
 * conversion, rollback, cloning and streams. The content is read back in two ways, by walking the
 * pieces and through Read, so that a broken link or a wrong size shows as a disagreement. Most
 * tests keep one blob through many steps, and each step starts from what the last one left, so
 * their order matters. Edits are also checked against a plain string, and text forms against
 * Python's codecs.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "access/Blob.h"
#include "rtl/Exceptions.h"
#include "rtl/Streams.h"
#include "support/Python.h"
#include "support/Seed.h"

using namespace zel;

namespace {

// The content as the pieces hold it, walked from the first.
std::string Walk(const TBlob& blob) {
  std::string out;
  for (PPieceHeader p = blob.FirstPiece(); p; p = p->Next) {
    // The list's rules are checked on the way: no piece uses more than it has room for, and each
    // next piece points back. EXPECT is used because gtest's ASSERT macros work only in functions
    // returning void.
    EXPECT_LE(p->Used, p->Size);
    if (p->Next) {
      EXPECT_EQ(p->Next->Prev, p);
    }
    out.append(reinterpret_cast<const char*>(p->Data()), p->Used);
  }
  return out;
}

// Gives the room allocated in each piece, not the bytes used: 10 bytes in pieces of 4 give 4, 4, 4
// although the last holds only 2.
std::vector<uint32_t> PieceSizes(const TBlob& blob) {
  std::vector<uint32_t> sizes;
  for (PPieceHeader p = blob.FirstPiece(); p; p = p->Next) sizes.push_back(p->Size);
  return sizes;
}

std::string ReadAll(TBlob& blob) {
  std::string out(static_cast<size_t>(blob.GetSize()), '\0');
  // Read must answer the full size here; a smaller count would leave the zero filling in the
  // result.
  EXPECT_EQ(blob.Read(0, blob.GetSize(), out.data()), blob.GetSize());
  return out;
}

// Builds a piece that belongs to no list yet. The copy is unchecked, so size must be at least the
// length of the text.
PPieceHeader Piece(const std::string& text, uint32_t size) {
  PPieceHeader p;
  TBlob::AllocPiece(p, size);
  std::memcpy(p->Data(), text.data(), text.size());
  p->Used = static_cast<uint32_t>(text.size());
  return p;
}

}  // namespace

TEST(BlobPieces, AppendCompressFreeAndWalk) {
  TBlob blob;
  // Each piece gets more room than its text needs, which gives CompressPiece something to cut: 10,
  // 8 and 6 bytes for 3, 4 and 1.
  blob.AppendPiece(Piece("abc", 10));
  blob.AppendPiece(Piece("defg", 8));
  blob.AppendPiece(Piece("h", 6));
  EXPECT_EQ(Walk(blob), "abcdefgh");
  EXPECT_EQ(blob.GetSize(), 8);

  // The middle piece shrinks; it moves, and its neighbours follow.
  PPieceHeader middle = blob.FirstPiece()->Next;
  // The pointer goes in by reference and comes back naming the new piece, 4 bytes instead of 8.
  // Another copy of the old address would be stale.
  blob.CompressPiece(middle);
  EXPECT_EQ(middle->Size, 4u);
  EXPECT_EQ(blob.FirstPiece()->Next, middle);
  EXPECT_EQ(middle->Next->Prev, middle);
  EXPECT_EQ(Walk(blob), "abcdefgh");
  // The first too: the blob's first piece is the new one.
  PPieceHeader first = blob.FirstPiece();
  blob.CompressPiece(first);
  EXPECT_EQ(blob.FirstPiece(), first);
  EXPECT_EQ(first->Next, middle);
  EXPECT_EQ(middle->Prev, first);
  EXPECT_EQ(PieceSizes(blob), (std::vector<uint32_t>{3, 4, 6}));

  // A piece in no list shrinks alone, and can be appended afterwards.
  PPieceHeader loose = Piece("ij", 100);
  blob.CompressPiece(loose);
  EXPECT_EQ(loose->Size, 2u);
  blob.AppendPiece(loose);
  EXPECT_EQ(Walk(blob), "abcdefghij");

  // Freeing sets the caller's pointer to null and joins the neighbours, so "abc" is now followed
  // by "h".
  blob.FreePiece(middle);
  EXPECT_EQ(middle, nullptr);
  EXPECT_EQ(Walk(blob), "abchij");
  PPieceHeader last = blob.FirstPiece()->Next->Next;
  blob.FreePiece(last);
  EXPECT_EQ(Walk(blob), "abch");
  // The blob writes after the last piece again, not after the freed one.
  blob.Write(4, 3, "xyz");
  EXPECT_EQ(Walk(blob), "abchxyz");

  blob.ClearPieces();
  EXPECT_EQ(blob.FirstPiece(), nullptr);
  EXPECT_EQ(blob.GetSize(), 0);
}

TEST(BlobPieces, AppendingAPieceOverfullOrListedIsRefused) {
  TBlob blob;
  PPieceHeader p = Piece("abcd", 4);
  // Used is pushed one past Size by hand. The refusal must come before the piece is linked, since
  // the same piece is appended properly below.
  p->Used = 5;
  EXPECT_THROW(blob.AppendPiece(p), EAssertionFailed);
  p->Used = 4;
  blob.AppendPiece(p);
  // Linking a piece a second time would turn the list into a loop, and Walk would not end.
  EXPECT_THROW(blob.AppendPiece(p), EAssertionFailed);
  EXPECT_EQ(Walk(blob), "abcd");
}

TEST(BlobContent, ReadWriteTruncateAtAndPastTheEdges) {
  TBlob blob;
  // With pieces of 4, the ten bytes fill two pieces and half of a third, so the positions below
  // fall inside pieces, on their borders and at the end.
  blob.SetPieceSize(4);
  blob.Write(0, 10, "0123456789");
  EXPECT_EQ(PieceSizes(blob), (std::vector<uint32_t>{4, 4, 4}));
  char buf[16];
  // Reading at the end gives nothing and a count past the end is cut, as in {7, 100}, which yields
  // 3 bytes. A position beyond the end or a negative count raises.
  struct ReadCase {
    int64_t position, count;
    const char* expect;  // nullptr: raises
  } reads[] = {
      {0, 10, "0123456789"}, {3, 2, "34"},     {4, 4, "4567"},   {7, 100, "789"},  {10, 5, ""},
      {10, 0, ""},           {11, 1, nullptr}, {-1, 1, nullptr}, {0, -1, nullptr},
  };
  for (const auto& c : reads) {
    SCOPED_TRACE(std::to_string(c.position) + "," + std::to_string(c.count));
    // The filler shows how far a read wrote: it must be intact right after the last byte read, and
    // from the first byte when the read raises.
    std::memset(buf, '#', sizeof buf);
    if (!c.expect) {
      EXPECT_THROW(blob.Read(c.position, c.count, buf), EArgumentOutOfRangeException);
      EXPECT_EQ(buf[0], '#');
      continue;
    }
    int64_t n = blob.Read(c.position, c.count, buf);
    EXPECT_EQ(std::string(buf, static_cast<size_t>(n)), c.expect);
    EXPECT_EQ(buf[n], '#');  // nothing written past what was read
  }

  // The rows run in order on one blob, each starting from the text the row before left. Position
  // 12 is the end at last and may be written; 13 would leave a gap and raises.
  struct WriteCase {
    int64_t position;
    const char* data;
    const char* expect;  // nullptr: raises and changes nothing
  } writes[] = {
      {2, "ab", "01ab456789"},   {3, "cdefg", "01acdefg89"}, {10, "XY", "01acdefg89XY"},
      {11, "Z", "01acdefg89XZ"}, {13, "!", nullptr},         {-1, "!", nullptr},
      {0, "", "01acdefg89XZ"},   {12, "", "01acdefg89XZ"},
  };
  for (const auto& c : writes) {
    SCOPED_TRACE(c.position);
    std::string before = ReadAll(blob);
    if (!c.expect) {
      EXPECT_THROW(blob.Write(c.position, 1, c.data), EArgumentOutOfRangeException);
      EXPECT_EQ(ReadAll(blob), before);
      continue;
    }
    blob.Write(c.position, static_cast<int64_t>(std::strlen(c.data)), c.data);
    EXPECT_EQ(ReadAll(blob), c.expect);
    EXPECT_EQ(Walk(blob), c.expect);
  }
  EXPECT_THROW(blob.Write(0, -1, "x"), EArgumentOutOfRangeException);

  // 12 bytes in pieces of 4: cuts inside a piece, at a piece's end, to 0.
  struct TruncateCase {
    int64_t size;
    const char* expect;
  } truncates[] = {{13, nullptr}, {-1, nullptr}, {12, "01acdefg89XZ"}, {10, "01acdefg89"}, {8, "01acdefg"},
                   {5, "01acd"},  {0, ""}};
  // The sizes go down because Truncate only cuts: 13 is refused for 12 bytes, while 12 changes
  // nothing.
  for (const auto& c : truncates) {
    SCOPED_TRACE(c.size);
    if (!c.expect) {
      EXPECT_THROW(blob.Truncate(c.size), EArgumentOutOfRangeException);
      continue;
    }
    blob.Truncate(c.size);
    EXPECT_EQ(ReadAll(blob), c.expect);
    EXPECT_EQ(blob.GetSize(), c.size);
  }
  EXPECT_EQ(blob.FirstPiece(), nullptr);

  // Unlike Truncate, SetSize may also grow the content, and the new bytes are zeros.
  blob.SetSize(6);
  EXPECT_EQ(ReadAll(blob), std::string(6, '\0'));
  blob.Write(0, 2, "ab");
  blob.SetSize(1);
  EXPECT_EQ(ReadAll(blob), "a");
  EXPECT_THROW(blob.SetSize(-1), EArgumentOutOfRangeException);
}

// Random writes, cuts and growth checked against a string holding the same
// content; piece sizes small enough that every operation crosses pieces.
TEST(BlobContent, RandomEditsMatchAPlainString) {
  std::mt19937 rng(zeltest::TestSeed(1109));
  for (uint32_t pieceSize : {1u, 3u, 7u, 64u}) {
    SCOPED_TRACE(pieceSize);
    TBlob blob;
    blob.SetPieceSize(pieceSize);
    std::string model;
    for (int step = 0; step < 300; ++step) {
      // Both ends are included, so a position may equal the size, which is the append case, and
      // pick(5) has six outcomes, two of which write.
      auto pick = [&](size_t n) { return std::uniform_int_distribution<size_t>(0, n)(rng); };
      switch (pick(5)) {
        case 0:
        case 1: {
          size_t pos = pick(model.size());
          std::string data(pick(20), '\0');
          for (char& ch : data) ch = static_cast<char>('a' + pick(25));
          blob.Write(static_cast<int64_t>(pos), static_cast<int64_t>(data.size()), data.data());
          // A write may run past the end and lengthen the content: 4 bytes at position 3 of 5 make
          // 7.
          if (pos + data.size() > model.size()) model.resize(pos + data.size());
          model.replace(pos, data.size(), data);
          break;
        }
        case 2: {
          size_t n = pick(model.size());
          blob.Truncate(static_cast<int64_t>(n));
          model.resize(n);
          break;
        }
        case 3: {
          // Up to 10 bytes more than now, so that this both shrinks and grows; growth must bring
          // zeros.
          size_t n = pick(model.size() + 10);
          blob.SetSize(static_cast<int64_t>(n));
          model.resize(n, '\0');
          break;
        }
        case 4:
          blob.Defrag();
          // After Defrag no piece has spare room, and all but the last have the set size: 8 bytes
          // in pieces of 3 become 3, 3 and 2.
          for (PPieceHeader p = blob.FirstPiece(); p; p = p->Next) {
            EXPECT_EQ(p->Used, p->Size);
            if (p->Next) {
              EXPECT_EQ(p->Size, pieceSize);
            }
          }
          break;
        default: {
          size_t pos = pick(model.size());
          // The count may pass the end by up to 3. Read and substr both cut it there, so the
          // results can be compared directly.
          size_t count = pick(model.size() - pos + 3);
          std::string out(count, '#');
          int64_t n = blob.Read(static_cast<int64_t>(pos), static_cast<int64_t>(count), out.data());
          out.resize(static_cast<size_t>(n));
          ASSERT_EQ(out, model.substr(pos, count)) << "step " << step;
        }
      }
      // ASSERT stops at the first difference, because later steps would only build on content that
      // already disagrees.
      ASSERT_EQ(blob.GetSize(), static_cast<int64_t>(model.size())) << "step " << step;
    }
    EXPECT_EQ(Walk(blob), model);
  }
}

// Python's codecs decide what the UTF-16 and UTF-8 forms of each text are.
TEST(BlobText, UnicodeAndAnsiFormsAgreeWithPython) {
  // One to four bytes per character in UTF-8, the last needing a surrogate pair in UTF-16. The
  // text with a zero byte is given its length of 10, or it would end at "nul".
  const std::vector<std::string> texts = {"",
                                          "plain",
                                          "caf\xC3\xA9 \xC3\x9F",
                                          "\xE4\xB8\xAD\xE6\x96\x87",
                                          "\xF0\x9F\x98\x80 astral \xF0\x90\x8D\x88",
                                          std::string("nul\0inside", 10)};
  std::string input;
  // Each text is sent with its length in front, as in "5:plain", so it may hold any byte, zeros
  // included.
  for (const auto& t : texts) input += std::to_string(t.size()) + ":" + t;
  std::vector<std::string> lines =
      zeltest::Lines(zeltest::RunPython("import sys\n"
                                        "data = open(sys.argv[1], 'rb').read()\n"
                                        "while data:\n"
                                        "    n, _, data = data.partition(b':')\n"
                                        "    t, data = data[:int(n)], data[int(n):]\n"
                                        "    print(t.decode('utf-8').encode('utf-16-le').hex())\n",
                                        input));
  // The empty text must still answer with a line, or the indexes below would pair texts with the
  // wrong forms.
  ASSERT_EQ(lines.size(), texts.size());
  for (size_t i = 0; i < texts.size(); ++i) {
    SCOPED_TRACE(i);
    std::string utf16;
    // Two hex digits make one byte: "7000" becomes 0x70, 0x00, which is the letter p in UTF-16.
    for (size_t k = 0; k < lines[i].size(); k += 2)
      utf16.push_back(static_cast<char>(std::stoi(lines[i].substr(k, 2), nullptr, 16)));
    WideString wide(utf16.size() / 2, u'\0');
    // Copying little-endian bytes straight into 16-bit units relies on a little-endian host.
    std::memcpy(wide.data(), utf16.data(), utf16.size());

    // A Unicode blob stores UTF-16 and the other kind UTF-8, yet both answer either form. The two
    // sizes are in bytes: the two Chinese characters take 4 and 6.
    TBlob uni(true);
    uni.SetAsString(texts[i]);
    EXPECT_EQ(ReadAll(uni), utf16);
    EXPECT_EQ(uni.GetAsWideString(), wide);
    EXPECT_EQ(uni.GetAsString(), texts[i]);
    EXPECT_EQ(uni.GetSizeUni(), static_cast<int64_t>(utf16.size()));
    EXPECT_EQ(uni.GetSizeAnsi(), static_cast<int64_t>(texts[i].size()));

    TBlob ansi(false);
    ansi.SetAsWideString(wide);
    EXPECT_EQ(ReadAll(ansi), texts[i]);
    EXPECT_EQ(ansi.GetAsWideString(), wide);
    EXPECT_EQ(ansi.GetSizeUni(), static_cast<int64_t>(utf16.size()));
    EXPECT_EQ(ansi.GetSizeAnsi(), static_cast<int64_t>(texts[i].size()));

    // Switching the flag converts what is stored, both ways.
    ansi.SetIsUnicode(true);
    EXPECT_TRUE(ansi.GetIsUnicode());
    EXPECT_EQ(ReadAll(ansi), utf16);
    uni.SetIsUnicode(false);
    EXPECT_EQ(ReadAll(uni), texts[i]);
  }
}

TEST(BlobText, IllFormedInputBecomesReplacementCharacters) {
  TBlob uni(true);
  // The literal is split because a hex escape would swallow the b that follows. FF is never valid
  // in UTF-8, and the final C3 lacks its second byte; each becomes one U+FFFD.
  uni.SetAsString(
      "a\xFF"
      "b\xC3");
  EXPECT_EQ(uni.GetAsWideString(), u"a\uFFFDb\uFFFD");
  TBlob ansi;
  // A high surrogate without its low half and a low one without its high half are each replaced,
  // and the letters around them stay.
  const char16_t lone[] = {u'x', 0xD800, u'y', 0xDC00};
  ansi.SetAsWideString(WideString(lone, 4));
  EXPECT_EQ(ansi.GetAsString(), "x\xEF\xBF\xBDy\xEF\xBF\xBD");
  // An odd last byte of a Unicode blob is no character.
  TBlob odd(true);
  odd.Write(0, 3, "a\0b");
  EXPECT_EQ(odd.GetAsWideString(), u"a");
}

TEST(BlobRollback, CancelRestoresAndCommitDrops) {
  TCompressedBlob blob;
  blob.SetAsString("kept");
  blob.Cancel();  // no rollback without enabling it
  EXPECT_EQ(blob.GetAsString(), "kept");

  blob.EnableRollback();
  // The copy dates from before the first of the two writes, so one Cancel undoes both and then has
  // nothing left to restore.
  blob.Write(0, 2, "KE");
  blob.Write(4, 3, "!!!");
  EXPECT_TRUE(blob.CanRollback());
  blob.Cancel();
  EXPECT_FALSE(blob.CanRollback());
  EXPECT_EQ(blob.GetAsString(), "kept");

  blob.Truncate(2);
  // Commit drops the saved copy and makes "ke" the state that later cancels return to.
  blob.Commit();
  EXPECT_EQ(blob.GetAsString(), "ke");
  blob.Cancel();
  EXPECT_EQ(blob.GetAsString(), "ke");

  // The copy is taken before the first change after a commit, of every kind.
  struct Change {
    const char* name;
    void (*apply)(TBlob&);
  } changes[] = {
      {"Clear", [](TBlob& b) { b.Clear(); }},
      {"SetSize", [](TBlob& b) { b.SetSize(10); }},
      {"SetAsWideString", [](TBlob& b) { b.SetAsWideString(u"\u00e9"); }},
      {"SetIsUnicode", [](TBlob& b) { b.SetIsUnicode(true); }},
      {"Assign",
       [](TBlob& b) {
         TBlob other(true);
         other.SetAsString("other");
         b.Assign(other);
       }},
  };
  for (const auto& c : changes) {
    SCOPED_TRACE(c.name);
    c.apply(blob);
    blob.Cancel();
    // Raw bytes are compared, since the flag must come back along with the content: "ke" left as
    // UTF-16 would be 4 bytes.
    EXPECT_EQ(ReadAll(blob), "ke");
    EXPECT_FALSE(blob.GetIsUnicode());
  }
}

TEST(BlobShared, CloneCopiesAndStaysApart) {
  auto blob = MakeShared<TCompressedBlob>(true);
  blob->EnableRollback();
  blob->SetAsString("\xF0\x9F\x98\x80 clone");
  auto clone = blob->CreateClone();
  EXPECT_EQ(clone->GetRefCount(), 1);
  EXPECT_TRUE(clone->GetIsUnicode());
  EXPECT_TRUE(clone->GetRollbackEnabled());
  // The clone takes over the rollback setting but no saved copy, although the source was changed
  // after enabling it.
  EXPECT_FALSE(clone->CanRollback());
  EXPECT_EQ(clone->GetAsString(), "\xF0\x9F\x98\x80 clone");
  clone->SetAsString("changed");
  EXPECT_EQ(blob->GetAsString(), "\xF0\x9F\x98\x80 clone");
  // As a record buffer keeps it: one handle, found again.
  void* handle = blob->GetGCHandle();
  EXPECT_EQ(dynamic_cast<TCompressedBlob*>(TSharedObject::GetGCHandleTarget(handle)), blob.Get());
  EXPECT_EQ(blob->GetConnection(), nullptr);
}

TEST(BlobStreams, LoadAndSaveRoundTrip) {
  std::string data(100000, '\0');
  // The product alone repeats every 256 bytes; the second term shifts it, so swapped 64 KiB pieces
  // would show.
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7 + i / 251);
  TMemoryStream in(TBytes(data.begin(), data.end()));
  // Loading starts at the stream's position, so the first five bytes stay out, and it replaces the
  // old content.
  in.SetPosition(5);
  TBlob blob;
  blob.SetAsString("old");
  blob.LoadFromStream(in);
  EXPECT_EQ(ReadAll(blob), data.substr(5));
  EXPECT_EQ(PieceSizes(blob).size(), 2u);  // 99995 bytes in pieces of 64 KiB
  TMemoryStream out;
  blob.SaveToStream(out);
  EXPECT_EQ(std::string(out.GetBytes().begin(), out.GetBytes().end()), data.substr(5));
}

// Content past 4 GiB: one piece that large (its pages never touched, so
// never committed) and a small one behind it.
TEST(BlobContent, PositionsPastFourGiB) {
  TBlob blob;
  PPieceHeader big;
  // A piece counts its bytes in 32 bits, so passing 4 GiB takes two pieces: this one ends 64 KiB
  // short of it.
  TBlob::AllocPiece(big, 0xFFFF0000u);
  big->Used = big->Size;
  blob.AppendPiece(big);
  PPieceHeader big2;
  TBlob::AllocPiece(big2, 0x20000000u);
  big2->Used = big2->Size;
  blob.AppendPiece(big2);
  // The sum is widened first; in 32 bits it would wrap to 0x1FFF0000 instead of 0x11FFF0000.
  const int64_t end = int64_t{0xFFFF0000u} + 0x20000000;
  EXPECT_EQ(blob.GetSize(), end);
  blob.Write(end, 5, "tail!");
  EXPECT_EQ(blob.GetSize(), end + 5);
  char out[8] = {};
  EXPECT_EQ(blob.Read(end + 1, 8, out), 4);
  EXPECT_EQ(std::string(out, 4), "ail!");
  EXPECT_THROW(blob.Read(end + 6, 1, out), EArgumentOutOfRangeException);
  blob.Truncate(end + 2);
  EXPECT_EQ(blob.GetSize(), end + 2);
  blob.Truncate(0x100000000);
  EXPECT_EQ(blob.GetSize(), 0x100000000);
  // The cut falls inside the second piece: 0x100000000 less the first piece's 0xFFFF0000 leaves
  // 0x10000 bytes.
  EXPECT_EQ(blob.FirstPiece()->Next->Used, 0x10000u);
}
