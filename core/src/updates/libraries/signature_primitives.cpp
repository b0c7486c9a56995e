/*
 * Computes a file's BLAKE2b-512 digest and checks detached Ed25519 signatures, both with
 * libsodium. The two functions share no state; a digest from the first can serve as the message of
 * the second.
 */
#include <sodium.h>

#include <fstream>
#include <vector>

#include "updates/libraries/module.hpp"

namespace shell_core::updates::libraries {

using shell_platform::Error;
using shell_platform::Result;

Result<Blake2b512> blake2b_512_of_file(const std::filesystem::path& file) {
  static_assert(std::tuple_size_v<Blake2b512> == crypto_generichash_BYTES_MAX);
  std::ifstream input(file, std::ios::binary);
  if (!input) return Error{"cannot open the downloaded file " + file.string()};
  crypto_generichash_state state;
  Blake2b512 digest{};
  // No key is passed, which gives the plain, unkeyed hash.
  crypto_generichash_init(&state, nullptr, 0, digest.size());
  std::vector<char> buffer(1 << 16);
  // The last read usually comes up short and ends the loop, but its bytes still count: a file of
  // 100000 bytes is hashed as 65536 and then 34464.
  while (input) {
    input.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    const auto count = input.gcount();
    if (count > 0) {
      crypto_generichash_update(&state, reinterpret_cast<const unsigned char*>(buffer.data()),
                                static_cast<unsigned long long>(count));
    }
  }
  // Reaching the end sets the fail bit too, so only the bad bit tells a real read error.
  if (input.bad()) return Error{"cannot read the downloaded file " + file.string()};
  crypto_generichash_final(&state, digest.data(), digest.size());
  return digest;
}

bool ed25519_verify(std::span<const std::uint8_t, 64> signature,
                    std::span<const std::uint8_t> message,
                    std::span<const std::uint8_t, 32> public_key) {
  static_assert(crypto_sign_BYTES == 64 && crypto_sign_PUBLICKEYBYTES == 32);
  // Repeated calls are harmless: libsodium returns 1 when it is already set up, and just a
  // negative value is a failure.
  if (sodium_init() < 0) return false;
  return crypto_sign_verify_detached(signature.data(), message.data(), message.size(),
                                     public_key.data()) == 0;
}

}  // namespace shell_core::updates::libraries
