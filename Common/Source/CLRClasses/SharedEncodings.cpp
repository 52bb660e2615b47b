/*
 * Keeps the shared encodings and picks one by code page. The set owns what it hands out, so
 * callers must not delete the pointers, which last as long as the set. The static Encoding
 * functions all forward to the module's single set.
 */
#include "CLRClasses/CLRClasses.h"

#include "rtl/CodePages.h"
#include "windows/WinNls.h"

namespace zel {

TEncodings::TEncodings() : FDefault(nullptr) {
  switch (GetACP()) {
    case CP_UTF16LE: FDefault = &FUnicode; break;
    case CP_UTF16BE: FDefault = &FBigEndianUnicode; break;
    case CP_ASCII: FDefault = &FASCII; break;
    case CP_UTF8: FDefault = &FUTF8; break;
    default:
      FANSI = std::make_unique<ANSIEncoding>();
      FDefault = FANSI.get();
      break;
  }
}

Encoding* TEncodings::GetEncoding(uint32_t codePage) {
  switch (codePage) {
    case CP_UTF16LE: return &FUnicode;
    case CP_UTF16BE: return &FBigEndianUnicode;
    case CP_UTF8: return &FUTF8;
    default: break;
  }
  TCPInfo info;
  // Code pages are tested before the list is touched, so refused ones are never stored.
  if (codePage == CP_ACP || !GetCPInfo(codePage, info)) return nullptr;
  // Search and insertion share one lock, so two threads cannot add the same code page twice.
  std::lock_guard<std::mutex> guard(FLock);
  for (const auto& e : FCodePageEncodings)
    if (e->GetCodePage() == codePage) return e.get();
  // The list holds pointers, so encodings already handed out stay put when it grows.
  FCodePageEncodings.push_back(std::make_unique<CodePageEncoding>(codePage));
  return FCodePageEncodings.back().get();
}

TEncodings& SharedEncodings() {
  // Initialisation of a local static is thread-safe, so concurrent first calls build one set.
  static TEncodings encodings;
  return encodings;
}

Encoding* Encoding::ASCII() { return SharedEncodings().ASCII(); }
Encoding* Encoding::Unicode() { return SharedEncodings().Unicode(); }
Encoding* Encoding::BigEndianUnicode() { return SharedEncodings().BigEndianUnicode(); }
Encoding* Encoding::UTF8() { return SharedEncodings().UTF8(); }
Encoding* Encoding::Default() { return SharedEncodings().Default(); }
Encoding* Encoding::GetEncoding(uint32_t codePage) { return SharedEncodings().GetEncoding(codePage); }

}  // namespace zel
