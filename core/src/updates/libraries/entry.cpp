// The module's one exported symbol.
#include "updates/libraries/module.hpp"

// C linkage keeps the name unmangled for lookup by name, and default visibility exports it even
// from a build that hides symbols.
extern "C" __attribute__((visibility("default"))) const shell_core::updates::UpdateLibraries*
orlo_update_libraries() {
  namespace libraries = shell_core::updates::libraries;
  // Built once, on the first call, and not destroyed between calls, so callers may keep the
  // pointer.
  static const shell_core::updates::UpdateLibraries table{
      .version = shell_core::updates::kUpdateLibrariesVersion,
      .fetch = libraries::fetch,
      .download_to_file = libraries::download_to_file,
      .is_https_address = libraries::is_https_address,
      .decode_base64 = libraries::decode_base64,
      .blake2b_512_of_file = libraries::blake2b_512_of_file,
      .ed25519_verify = libraries::ed25519_verify,
      .unpack_archive = libraries::unpack_archive,
  };
  return &table;
}
