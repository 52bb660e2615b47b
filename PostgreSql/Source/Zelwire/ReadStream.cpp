// Rows read ahead of the engine: the read stream, its field reader and the
// background reader thread.
#include <algorithm>
#include <cstring>

#include "Zelwire/Zelwire.h"
#include "rtl/CodePages.h"

namespace zel {

TPgSQLReadStream& TPgSQLStatement::ReadStream() {
  if (!FReadStream) FReadStream = std::make_shared<TPgSQLReadStream>(this);
  return *FReadStream;
}

// ---- TPgSQLReadStream ----

TPgSQLReadStream::TPgSQLReadStream(TPgSQLStatement* stmt) : FStmt(stmt) {
  FPages.push_back(std::unique_ptr<TPgStreamPage>(new TPgStreamPage));
  FWritePage = FPages.back().get();
  FCurrentData = FWritePage->Data;
}

TPgSQLReadStream::~TPgSQLReadStream() {
  // A reader thread that has just stopped may still be leaving the lock.
  std::lock_guard<std::mutex> guard(FListLock);
}

void TPgSQLReadStream::Clear() {
  std::lock_guard<std::mutex> guard(FListLock);
  while (FPages.size() > 1) FPages.pop_back();
  FPages.front()->Size = 0;
  FSpare.clear();
  FPeakPages = 1;
  FCurrentPageSize = 0;
  FCurrentPosition = 0;
  FCurrentData = FPages.front()->Data;
  FWritePage = FPages.front().get();
  FWriteSize = 0;
  FPublished = 0;
  FConsumed = 0;
}

void TPgSQLReadStream::Reset(TZelwire* protocol) {
  FIsLastRow = false;
  if (protocol) {
    protocol->GetReader().Stop();
    Clear();
  }
}

void TPgSQLReadStream::SetClientEncoding(const TPgSQLNet& net) {
  FUseUnicode = net.GetUseUnicode();
  FEncoding = net.GetEncoding();
  FConverter = net.GetTextConverter();
}

String TPgSQLReadStream::Decode(const TBytes& bytes) const {
  std::string_view raw(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  if (FUseUnicode || FEncoding == 0 || FEncoding == CP_UTF8) return String(raw);
  if (FConverter) return FConverter->ToUtf8(raw);
  return CodePageToUtf8(FEncoding, raw);
}

TPgStreamPage* TPgSQLReadStream::NewPage() {
  std::unique_lock<std::mutex> lock(FListLock);
  // Fed by the reader thread, the producer waits for the consumer to give
  // pages back rather than hold the whole result.
  FProducerWaiting = true;
  FChanged.wait(lock, [this] { return !FBounded || FPages.size() < MaxReadAheadPages; });
  FProducerWaiting = false;
  std::unique_ptr<TPgStreamPage> page;
  if (!FSpare.empty()) {
    page = std::move(FSpare.back());
    FSpare.pop_back();
  } else {
    lock.unlock();
    // Not zeroed: only bytes written are ever read.
    page.reset(new TPgStreamPage);
    lock.lock();
  }
  page->Size = 0;
  TPgStreamPage* result = page.get();
  FPages.push_back(std::move(page));
  FPeakPages = std::max(FPeakPages, FPages.size());
  FWritePage = result;
  FWriteSize = 0;
  return result;
}

bool TPgSQLReadStream::Publish(bool wake) {
  {
    std::lock_guard<std::mutex> guard(FListLock);
    if (FWritePage->Size != FWriteSize) {
      FPublished += static_cast<uint64_t>(FWriteSize - FWritePage->Size);
      FWritePage->Size = FWriteSize;
    }
    if (!FConsumerWaiting) return false;
    if (!wake) {
      wake = FPublished - FConsumerWaitFrom >= WakeBatchBytes ||
             std::chrono::steady_clock::now() - FConsumerWaitSince >= std::chrono::milliseconds(1);
      if (!wake) return true;
    }
  }
  FChanged.notify_all();
  return true;
}

void TPgSQLReadStream::Notify() {
  { std::lock_guard<std::mutex> guard(FListLock); }
  FChanged.notify_all();
}

namespace {

// Appends Count bytes through Put(dest, n), page by page; a full page is
// published before the next one is taken.
template <class P>
void Append(TPgStreamPage*& page, int32_t& size, int32_t count, P put, TPgSQLReadStream& stream,
            bool (TPgSQLReadStream::*publish)(bool), TPgStreamPage* (TPgSQLReadStream::*newPage)()) {
  while (count > 0) {
    if (size == PgStreamPageDataSize) {
      (stream.*publish)(false);
      (stream.*newPage)();
    }
    int32_t n = std::min(count, PgStreamPageDataSize - size);
    put(page->Data + size, n);
    size += n;
    count -= n;
  }
}

}  // namespace

void TPgSQLReadStream::WriteData(const uint8_t* buffer, int32_t count) {
  Append(
      FWritePage, FWriteSize, count,
      [&buffer](uint8_t* dest, int32_t n) {
        std::memcpy(dest, buffer, static_cast<size_t>(n));
        buffer += n;
      },
      *this, &TPgSQLReadStream::Publish, &TPgSQLReadStream::NewPage);
  Publish(false);
}

void TPgSQLReadStream::WriteNetData(TZelwire* protocol, int32_t count) {
  TPgSQLNet* net = protocol->GetNet();
  Append(
      FWritePage, FWriteSize, count, [net](uint8_t* dest, int32_t n) { net->ReadBytes(dest, 0, n); }, *this,
      &TPgSQLReadStream::Publish, &TPgSQLReadStream::NewPage);
}

bool TPgSQLReadStream::WriteNetRow(TZelwire* protocol, int32_t count, int32_t columns) {
  TPgSQLNet* net = protocol->GetNet();
  // The values' lengths are followed as the bytes come in: Have bytes of a
  // length word read so far, or Skip bytes of a value still to pass.
  uint32_t length = 0;
  int have = 0;
  int64_t skip = 0;
  int32_t seen = 0;
  bool bad = false;
  TPgStreamPage* startPage = FWritePage;
  int32_t startSize = FWriteSize;
  Append(
      FWritePage, FWriteSize, count,
      [&](uint8_t* dest, int32_t n) {
        net->ReadBytes(dest, 0, n);
        for (int32_t at = 0; at < n && !bad;) {
          if (skip > 0) {
            int64_t step = std::min<int64_t>(skip, n - at);
            skip -= step;
            at += static_cast<int32_t>(step);
            continue;
          }
          length = length << 8 | dest[at++];
          if (++have < 4) continue;
          auto value = static_cast<int32_t>(length);
          have = 0;
          length = 0;
          if (value < -1 || ++seen > columns) bad = true;
          if (value > 0) skip = value;
        }
      },
      *this, &TPgSQLReadStream::Publish, &TPgSQLReadStream::NewPage);
  if (!bad && seen == columns && have == 0 && skip == 0) return true;
  // Nothing of a bad row that is still unpublished is shown.
  if (FWritePage == startPage) FWriteSize = startSize;
  return false;
}

bool TPgSQLReadStream::ReadNextRow(TZelwire* protocol) { return ReadRow(protocol, false); }

bool TPgSQLReadStream::ReadRow(TZelwire* protocol, bool batched) {
  if (FIsLastRow) return false;
  if (protocol->GetProtocolState() != TPgProtocolState::psStmtFetching) {
    FIsLastRow = true;
    Notify();
    return false;
  }
  try {
    protocol->PreFetchRow(*FStmt, *this);
    if (!batched) {
      Publish(true);
    } else if (!protocol->AwaitNextMessage(0)) {
      // Reading on would wait for the server: what is written becomes
      // visible first. While the server keeps the rows coming, a waiting
      // consumer is woken a batch at a time; when the next message has
      // not come within a millisecond, at once. Where the messages' lengths
      // tell that the next one has not arrived whole, the server's packets
      // gather for a moment first, rather than this thread being woken for
      // each of them.
      Publish(false);
      if (protocol->FramesMessages())
        std::this_thread::sleep_for(std::chrono::microseconds(GatherMicroseconds));
      if (!protocol->AwaitNextMessage(1)) Publish(true);
    }
    protocol->ProcessMessageQueue(0, false, false);
  } catch (...) {
    Publish(true);
    Notify();
    throw;
  }
  if (protocol->GetProtocolState() != TPgProtocolState::psStmtFetching) {
    Publish(true);
    FIsLastRow = true;
    Notify();
  }
  return true;
}

int32_t TPgSQLReadStream::PrefetchStmt(TZelwire* protocol) {
  int32_t n = 0;
  while (ReadNextRow(protocol)) ++n;
  return n;
}

bool TPgSQLReadStream::HasData() {
  if (FCurrentPosition < FCurrentPageSize) return true;
  std::lock_guard<std::mutex> guard(FListLock);
  return FPages.size() > 1 || FPages.front()->Size > FCurrentPosition;
}

size_t TPgSQLReadStream::GetPageCount() const {
  std::lock_guard<std::mutex> guard(FListLock);
  return FPages.size();
}

size_t TPgSQLReadStream::GetPeakPageCount() const {
  std::lock_guard<std::mutex> guard(FListLock);
  return FPeakPages;
}

bool TPgSQLReadStream::AwaitData() {
  for (;;) {
    {
      std::unique_lock<std::mutex> lock(FListLock);
      TPgSQLReader* reader = FProtocol ? &FProtocol->GetReader() : nullptr;
      auto visible = [this] {
        TPgStreamPage& front = *FPages.front();
        return front.Size > FCurrentPosition ||
               (FCurrentPosition == PgStreamPageDataSize && FPages.size() > 1);
      };
      // The consumer sleeps until the producer publishes bytes, ends the
      // rows or stops.
      auto ready = [&] { return visible() || FIsLastRow || !reader || reader->IsStopped(); };
      if (!ready()) {
        FConsumerWaiting = true;
        FConsumerWaitFrom = FConsumed;
        FConsumerWaitSince = std::chrono::steady_clock::now();
        FChanged.wait(lock, ready);
        FConsumerWaiting = false;
      }
      if (FCurrentPosition == PgStreamPageDataSize && FPages.size() > 1) {
        // The page is passed: it goes back for reuse.
        if (FSpare.size() < MaxSparePages) FSpare.push_back(std::move(FPages.front()));
        FPages.pop_front();
        FCurrentPosition = 0;
        FCurrentPageSize = 0;
        FCurrentData = FPages.front()->Data;
        if (FProducerWaiting) {
          lock.unlock();
          FChanged.notify_all();
          lock.lock();
        }
      }
      if (FPages.front()->Size > FCurrentPosition) {
        FCurrentPageSize = FPages.front()->Size;
        return true;
      }
      if (FIsLastRow) {
        FChanged.wait(lock, [this] { return !FFed; });
        return false;
      }
    }
    if (!FProtocol) return false;
    // Nobody else will read: an error the thread kept comes first, then the
    // consumer reads a row itself.
    TPgSQLReader& reader = FProtocol->GetReader();
    reader.CheckLastError();
    if (reader.IsStopped() && !ReadNextRow(FProtocol)) {
      std::lock_guard<std::mutex> guard(FListLock);
      if (FPages.front()->Size <= FCurrentPosition && FPages.size() == 1) return false;
    }
  }
}

void TPgSQLReadStream::ReadDataAcross(uint8_t* buffer, int32_t count) {
  while (count > 0) {
    if (FCurrentPosition >= FCurrentPageSize && !AwaitData())
      throw EPgError(TPgSeverity::sevError, LoadResString(SReadPastRows));
    int32_t n = std::min(count, FCurrentPageSize - FCurrentPosition);
    const uint8_t* src = FCurrentData + FCurrentPosition;
    std::memcpy(buffer, src, static_cast<size_t>(n));
    buffer += n;
    count -= n;
    FCurrentPosition += n;
    FConsumed += static_cast<uint64_t>(n);
  }
}

void TPgSQLReadStream::FetchRow(int32_t row, void* fetchBlock, const TFetchFieldProc& fetchFieldProc) {
  if (!fetchFieldProc) return;
  for (int32_t i = 0; i < FStmt->FFieldsCount; ++i) {
    int32_t size;
    ReadData(reinterpret_cast<uint8_t*>(&size), 4);
    size = FastSwap(size);
    uint64_t before = FConsumed;
    fetchFieldProc(FBufferProvider, size, fetchBlock, row, i);
    uint64_t used = FConsumed - before;
    uint64_t expected = size < 0 ? 0 : static_cast<uint64_t>(size);
    if (used > expected) throw EPgError(TPgSeverity::sevError, LoadResString(SReadPastRows));
    for (uint64_t rest = expected - used; rest > 0;) {
      uint8_t skip[4096];
      auto n = static_cast<int32_t>(std::min<uint64_t>(rest, sizeof skip));
      ReadData(skip, n);
      rest -= static_cast<uint64_t>(n);
    }
  }
}

int32_t TPgSQLReadStream::FetchStmt(TZelwire* protocol, int32_t rows, void* fetchBlock,
                                    const TFetchFieldProc& fetchFieldProc) {
  FProtocol = protocol;
  int32_t n = 0;
  try {
    while (n < rows) {
      if (!HasData() && (FCurrentPosition < FCurrentPageSize || !AwaitData())) break;
      FetchRow(n, fetchBlock, fetchFieldProc);
      ++n;
    }
  } catch (...) {
    FProtocol = nullptr;
    throw;
  }
  FProtocol = nullptr;
  return n;
}

// ---- TPgStreamBufferProvider ----

void TPgStreamBufferProvider::ReadBytes(uint8_t* buffer, int32_t offset, int32_t count) {
  if (count > 0) FStream->ReadData(buffer + offset, count);
}

uint8_t TPgStreamBufferProvider::ReadByte() {
  uint8_t b;
  FStream->ReadData(&b, 1);
  return b;
}

uint16_t TPgStreamBufferProvider::ReadWord() {
  uint16_t v;
  FStream->ReadData(reinterpret_cast<uint8_t*>(&v), 2);
  return FastSwap(v);
}

int32_t TPgStreamBufferProvider::ReadInt32NoSwap() {
  int32_t v;
  FStream->ReadData(reinterpret_cast<uint8_t*>(&v), 4);
  return v;
}

int64_t TPgStreamBufferProvider::ReadInt64() {
  uint64_t v;
  FStream->ReadData(reinterpret_cast<uint8_t*>(&v), 8);
  return static_cast<int64_t>(__builtin_bswap64(v));
}

float TPgStreamBufferProvider::ReadSingle() {
  auto u = static_cast<uint32_t>(ReadInt32());
  float f;
  std::memcpy(&f, &u, 4);
  return f;
}

double TPgStreamBufferProvider::ReadDouble() {
  auto u = static_cast<uint64_t>(ReadInt64());
  double d;
  std::memcpy(&d, &u, 8);
  return d;
}

TBytes TPgStreamBufferProvider::ReadStringAsBytes(int32_t& length) {
  TBytes out;
  if (length >= 0) {
    out.resize(static_cast<size_t>(length));
    if (length > 0) FStream->ReadData(out.data(), length);
    return out;
  }
  for (;;) {
    uint8_t b = ReadByte();
    if (b == 0) break;
    out.push_back(b);
  }
  length = static_cast<int32_t>(out.size());
  return out;
}

String TPgStreamBufferProvider::ReadString(int32_t length) {
  if (length < 1) return String();
  return FStream->Decode(ReadStringAsBytes(length));
}

AnsiString TPgStreamBufferProvider::ReadAnsiString(int32_t length) {
  if (length == 0 || length < -1) return AnsiString();
  TBytes bytes = ReadStringAsBytes(length);
  return AnsiString(bytes.begin(), bytes.end());
}

int32_t TPgStreamBufferProvider::ReadAnsiString(void* dest, int32_t length, bool addTerminator) {
  AnsiString text = ReadAnsiString(length);
  auto* out = static_cast<char*>(dest);
  std::memcpy(out, text.data(), text.size());
  if (addTerminator) out[text.size()] = 0;
  WideString wide;
  if (!TryCodePageToUnicode(CP_UTF8, text, wide)) return static_cast<int32_t>(text.size());
  return static_cast<int32_t>(wide.size());
}

WideString TPgStreamBufferProvider::ReadWideString(int32_t length) {
  if (length == 0 || length < -1) return WideString();
  return CodePageToUnicode(CP_UTF8, FStream->Decode(ReadStringAsBytes(length)));
}

int32_t TPgStreamBufferProvider::ReadWideString(void* dest, int32_t length, bool addTerminator) {
  WideString wide = ReadWideString(length);
  auto* out = static_cast<char16_t*>(dest);
  std::copy(wide.begin(), wide.end(), out);
  if (addTerminator) out[wide.size()] = 0;
  return static_cast<int32_t>(wide.size() * 2);
}

// ---- TPgSQLReader ----

TPgSQLReader::~TPgSQLReader() {
  Stop();
  {
    std::lock_guard<std::mutex> guard(FLock);
    FTerminated = true;
  }
  FChanged.notify_all();
  if (FReadThread.joinable()) FReadThread.join();
}

void TPgSQLReader::Run(TPgSQLReadStream* stream) {
  std::lock_guard<std::mutex> guard(FLock);
  stream->FIsLastRow = false;
  {
    std::lock_guard<std::mutex> listGuard(stream->FListLock);
    stream->FBounded = true;
    stream->FFed = true;
  }
  FStream = stream;
  // An error kept from an earlier run belongs to that run's statement,
  // whose consumer did not come back for it: it is not this one's.
  FLastError = nullptr;
  FStopRequested = false;
  FRunning = true;
  if (!FReadThread.joinable()) FReadThread = std::thread([this] { Execute(); });
  FChanged.notify_all();
}

void TPgSQLReader::Stop() {
  std::unique_lock<std::mutex> lock(FLock);
  if (!FRunning) return;
  FStopRequested = true;
  // A producer waiting for pages finishes its row without waiting.
  TPgSQLReadStream* stream = FStream;
  if (stream) {
    {
      std::lock_guard<std::mutex> listGuard(stream->FListLock);
      stream->FBounded = false;
    }
    stream->FChanged.notify_all();
  }
  FChanged.notify_all();
  FChanged.wait(lock, [this] { return !FRunning; });
}

void TPgSQLReader::WaitForStop() {
  std::unique_lock<std::mutex> lock(FLock);
  FChanged.wait(lock, [this] { return !FRunning; });
}

void TPgSQLReader::CheckLastError() {
  std::exception_ptr error;
  {
    std::lock_guard<std::mutex> guard(FLock);
    error = std::exchange(FLastError, nullptr);
  }
  if (error) std::rethrow_exception(error);
}

void TPgSQLReader::FinishRun(TPgSQLReadStream* stream) {
  // The stopped state and the wake-up go out under the stream's lock: a
  // consumer that sees the reader stopped may free the stream at once, and
  // the thread does not touch it after this.
  std::lock_guard<std::mutex> listGuard(stream->FListLock);
  stream->FBounded = false;
  stream->FFed = false;
  FStream = nullptr;
  FStopRequested = false;
  FRunning = false;
  stream->FChanged.notify_all();
}

void TPgSQLReader::Execute() {
  for (;;) {
    TPgSQLReadStream* stream;
    {
      std::unique_lock<std::mutex> lock(FLock);
      FChanged.wait(lock, [this] { return FTerminated || FRunning; });
      if (FTerminated) return;
      stream = FStream;
      if (FStopRequested) {
        // Stopped between rows.
        FinishRun(stream);
        lock.unlock();
        FChanged.notify_all();
        continue;
      }
    }
    // Rows until the last, an error or a stop request, which is looked at
    // after every row.
    bool done = true;
    std::exception_ptr error;
    try {
      do {
        done = !stream->ReadRow(FProtocol, true);
      } while (!done && !FStopRequested.load());
      stream->Publish(true);
    } catch (...) {
      error = std::current_exception();
    }
    {
      std::lock_guard<std::mutex> guard(FLock);
      // Moved, not copied: the thread keeps no reference to an error the
      // consumer may already be raising.
      if (error) FLastError = std::move(error);
      FinishRun(stream);
    }
    FChanged.notify_all();
  }
}

}  // namespace zel
