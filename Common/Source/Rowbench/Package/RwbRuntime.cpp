// The runtime that the host and the plug-in share: the platform layers and
// library modules are linked into this library whole; this file only gives
// the library a source of its own.
namespace zel {
extern const char RwbRuntimeName[];
const char RwbRuntimeName[] = "zelruntime";
}  // namespace zel
