#include "windows/WinVersion.h"

#include "rtl/Exceptions.h"
#include "windows/WinFiles.h"

namespace zel {

namespace {

constexpr uint32_t kRtVersion = 16;

class TImage {
public:
  explicit TImage(std::string_view bytes) : FBytes(bytes) {}

  bool U16(uint64_t offset, uint32_t& out) const {
    if (offset > FBytes.size() || FBytes.size() - offset < 2) return false;
    out = Byte(offset) | (Byte(offset + 1) << 8);
    return true;
  }
  bool U32(uint64_t offset, uint32_t& out) const {
    if (offset > FBytes.size() || FBytes.size() - offset < 4) return false;
    out = Byte(offset) | (Byte(offset + 1) << 8) | (Byte(offset + 2) << 16) | (Byte(offset + 3) << 24);
    return true;
  }
  bool Has(uint64_t offset, uint64_t size) const {
    return offset <= FBytes.size() && FBytes.size() - offset >= size;
  }

private:
  std::string_view FBytes;
  uint32_t Byte(uint64_t i) const { return static_cast<uint8_t>(FBytes[i]); }
};

struct TSection {
  uint32_t VirtualAddress, VirtualSize, RawSize, RawOffset;
};

// The file offset of size bytes at rva, through the section table.
bool RvaToOffset(const TImage& img, uint64_t sectionTable, uint32_t sections, uint32_t rva, uint32_t size,
                 uint64_t& offset) {
  for (uint32_t i = 0; i < sections; ++i) {
    uint64_t s = sectionTable + 40ull * i;
    TSection sec{};
    if (!img.U32(s + 8, sec.VirtualSize) || !img.U32(s + 12, sec.VirtualAddress) ||
        !img.U32(s + 16, sec.RawSize) || !img.U32(s + 20, sec.RawOffset))
      return false;
    if (rva < sec.VirtualAddress) continue;
    uint64_t delta = rva - sec.VirtualAddress;
    if (delta + size > sec.RawSize) continue;
    offset = sec.RawOffset + delta;
    return img.Has(offset, size);
  }
  return false;
}

// The entry of a resource directory with the given id (or the first entry
// when id is 0), as its raw OffsetToData word.
bool FindEntry(const TImage& img, uint64_t resourceRoot, uint64_t dir, uint32_t id, bool wantId,
               uint32_t& target) {
  uint32_t named = 0, ids = 0;
  if (!img.U16(dir + 12, named) || !img.U16(dir + 14, ids)) return false;
  uint64_t count = uint64_t(named) + ids;
  for (uint64_t i = 0; i < count; ++i) {
    uint64_t e = dir + 16 + 8 * i;
    uint32_t name = 0, data = 0;
    if (!img.U32(e, name) || !img.U32(e + 4, data)) return false;
    if (!wantId || ((name & 0x80000000u) == 0 && name == id)) {
      target = data;
      return true;
    }
  }
  (void)resourceRoot;
  return false;
}

}  // namespace

bool FindFixedFileInfo(std::string_view image, TVSFixedFileInfo& info) {
  TImage img(image);
  uint32_t mz = 0, peOffset = 0, sig = 0;
  if (!img.U16(0, mz) || mz != 0x5A4D || !img.U32(0x3C, peOffset)) return false;
  if (!img.U32(peOffset, sig) || sig != 0x00004550) return false;
  uint64_t coff = uint64_t(peOffset) + 4;
  uint32_t sections = 0, optSize = 0, magic = 0;
  if (!img.U16(coff + 2, sections) || !img.U16(coff + 16, optSize)) return false;
  uint64_t opt = coff + 20;
  if (!img.U16(opt, magic)) return false;
  uint64_t countAt = 0, dirs = 0;
  if (magic == 0x10B) {
    countAt = opt + 92;
    dirs = opt + 96;
  } else if (magic == 0x20B) {
    countAt = opt + 108;
    dirs = opt + 112;
  } else {
    return false;
  }
  uint32_t dirCount = 0, resRva = 0, resSize = 0;
  if (!img.U32(countAt, dirCount) || dirCount < 3) return false;
  if (dirs + 24 > opt + optSize) return false;
  if (!img.U32(dirs + 16, resRva) || !img.U32(dirs + 20, resSize) || resRva == 0) return false;
  uint64_t sectionTable = opt + optSize;
  uint64_t root = 0;
  if (!RvaToOffset(img, sectionTable, sections, resRva, 16, root)) return false;

  // Type RT_VERSION, then its first name, then its first language.
  uint32_t entry = 0;
  if (!FindEntry(img, root, root, kRtVersion, true, entry) || (entry & 0x80000000u) == 0) return false;
  uint64_t nameDir = root + (entry & 0x7FFFFFFFu);
  if (!FindEntry(img, root, nameDir, 0, false, entry) || (entry & 0x80000000u) == 0) return false;
  uint64_t langDir = root + (entry & 0x7FFFFFFFu);
  if (!FindEntry(img, root, langDir, 0, false, entry) || (entry & 0x80000000u) != 0) return false;
  uint64_t leaf = root + entry;
  uint32_t dataRva = 0, dataSize = 0;
  if (!img.U32(leaf, dataRva) || !img.U32(leaf + 4, dataSize)) return false;
  uint64_t data = 0;
  if (dataSize < 40 + 52 || !RvaToOffset(img, sectionTable, sections, dataRva, dataSize, data)) return false;

  // VS_VERSIONINFO: wLength, wValueLength, wType, L"VS_VERSION_INFO", padding, the fixed part.
  uint32_t length = 0, valueLength = 0;
  if (!img.U16(data, length) || !img.U16(data + 2, valueLength)) return false;
  if (length > dataSize || length < 40 + 52 || valueLength < 52) return false;
  static const char kKey[] = "VS_VERSION_INFO";
  for (uint64_t i = 0; i < sizeof kKey; ++i) {
    uint32_t c = 0;
    if (!img.U16(data + 6 + 2 * i, c) || c != static_cast<uint32_t>(static_cast<unsigned char>(kKey[i])))
      return false;
  }
  uint64_t fixed = data + 40;
  uint32_t words[13];
  for (int i = 0; i < 13; ++i)
    if (!img.U32(fixed + 4ull * static_cast<uint64_t>(i), words[i])) return false;
  if (words[0] != VS_FFI_SIGNATURE) return false;
  info = TVSFixedFileInfo{words[0], words[1], words[2], words[3],  words[4],  words[5], words[6],
                          words[7], words[8], words[9], words[10], words[11], words[12]};
  return true;
}

bool GetFileFixedInfo(const String& winPath, TVSFixedFileInfo& info) {
  RawByteString bytes;
  try {
    bytes = ReadFileBytes(winPath);
  } catch (const Exception&) {
    return false;
  }
  return FindFixedFileInfo(bytes, info);
}

}  // namespace zel

namespace zel {

namespace {
TOSVersionInfo& SystemVersion() {
  static TOSVersionInfo version{10, 0, 19045};
  return version;
}
}  // namespace

bool GetVersionEx(TOSVersionInfo& info) {
  if (SystemVersion().dwMajorVersion == 0) return false;
  info = SystemVersion();
  return true;
}

void SetSystemVersion(uint32_t major, uint32_t minor, uint32_t build) {
  SystemVersion() = TOSVersionInfo{major, minor, build};
}

}  // namespace zel
