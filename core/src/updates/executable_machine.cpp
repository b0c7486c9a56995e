/*
 * Reads the leading bytes of the update's program and of the running one and compares them, so
 * that a mismatch is reported with both machines spelled out. A file that is unreadable, too short
 * or not ELF yields no identity, which the check turns into an error. The running program is the
 * reference, so the comparison itself names no architecture.
 */
#include "updates/executable_machine.hpp"

#include <elf.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>

namespace shell_core::updates {
namespace {

using shell_platform::Error;
using shell_platform::Result;

// What tells machines apart: e_ident, e_type and e_machine lead every ELF
// file, at the same offsets in both classes.
struct ElfIdentity {
  unsigned char elf_class = 0;
  unsigned char byte_order = 0;
  std::uint16_t type = 0;
  std::uint16_t machine = 0;

  // The type is left out, so a position-independent build may replace a fixed-address one.
  bool same_machine(const ElfIdentity& other) const {
    return elf_class == other.elf_class && byte_order == other.byte_order &&
           machine == other.machine;
  }
};

std::optional<ElfIdentity> read_elf_identity(const std::filesystem::path& file) {
  // Sixteen identification bytes, then two each for type and machine: 20 in all. A shorter file
  // fails the read below.
  std::array<unsigned char, EI_NIDENT + 4> header{};
  std::ifstream input(file, std::ios::binary);
  if (!input.read(reinterpret_cast<char*>(header.data()), header.size())) return std::nullopt;
  if (std::memcmp(header.data(), ELFMAG, SELFMAG) != 0) return std::nullopt;
  ElfIdentity identity;
  identity.elf_class = header[EI_CLASS];
  identity.byte_order = header[EI_DATA];
  // Assembles the two bytes in the file's own order, not the host's: 3E 00 in a little-endian file
  // gives 0x003E, or 62, which is EM_X86_64.
  const auto half = [&](std::size_t offset) {
    const unsigned first = header[offset];
    const unsigned second = header[offset + 1];
    return static_cast<std::uint16_t>(identity.byte_order == ELFDATA2MSB ? (first << 8) | second
                                                                         : (second << 8) | first);
  };
  identity.type = half(EI_NIDENT);
  identity.machine = half(EI_NIDENT + 2);
  return identity;
}

std::string describe(const ElfIdentity& identity) {
  std::string text = identity.elf_class == ELFCLASS64   ? "64-bit "
                     : identity.elf_class == ELFCLASS32 ? "32-bit "
                                                        : "";
  switch (identity.machine) {
    case EM_X86_64:
      text += "x86-64";
      break;
    case EM_AARCH64:
      text += "AArch64";
      break;
    case EM_386:
      text += "i386";
      break;
    case EM_ARM:
      text += "ARM";
      break;
    case EM_RISCV:
      text += "RISC-V";
      break;
    default:
      text += "machine " + std::to_string(identity.machine);
      break;
  }
  if (identity.byte_order == ELFDATA2MSB) text += " big-endian";
  return text;
}

}  // namespace

Result<void> check_runs_on_this_machine(const std::filesystem::path& program) {
  const auto name = program.filename().string();
  const auto theirs = read_elf_identity(program);
  // Position-independent executables carry ET_DYN, so both types are accepted.
  if (!theirs || (theirs->type != ET_EXEC && theirs->type != ET_DYN)) {
    return Error{"the update's " + name + " is not an ELF executable"};
  }
  const auto ours = read_elf_identity("/proc/self/exe");
  if (!ours) return Error{"cannot read this program's own ELF header"};
  if (!theirs->same_machine(*ours)) {
    return Error{"the update's " + name + " is for " + describe(*theirs) + ", not for this " +
                 describe(*ours) + " machine"};
  }
  return {};
}

}  // namespace shell_core::updates
