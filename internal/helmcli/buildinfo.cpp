#include "internal/helmcli/buildinfo.h"

#include <elf.h>
#include <fcntl.h>
#include <unistd.h>

#include <bit>
#include <cstring>
#include <optional>
#include <vector>

#include "internal/base/ascii.h"
#include "internal/base/file.h"

namespace verdaline::helmcli {

namespace {

// The start of the section, and the main module's line in the module
// information that Go 1.18 and later write inline after it.
constexpr std::string_view kMagic = "\xff Go buildinf:";
constexpr std::string_view kModuleLine = "\nmod\thelm.sh/helm/v";
constexpr size_t kMaxSectionHeaders = 4096;
constexpr size_t kMaxSectionNames = size_t{1} << 20;

// `size` bytes of `fd` at `offset`, or nullopt when the file has fewer.
std::optional<std::string> readAt(int fd, uint64_t offset, size_t size) {
  std::string out(size, '\0');
  size_t done = 0;
  while (done < size) {
    ssize_t n = ::pread(fd, out.data() + done, size - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::nullopt;
    done += static_cast<size_t>(n);
  }
  return out;
}

template <class T>
T load(const std::string& bytes, size_t at) {
  T v;
  std::memcpy(&v, bytes.data() + at, sizeof v);
  return v;
}

// Where a section is in the file.
struct Section {
  uint64_t offset = 0, size = 0;
  uint32_t name = 0;
};

// Written by hand over <elf.h>: no library in the image reads ELF, and the
// plugin needs one section's bytes of a little-endian ELF file, 32 or 64-bit.
template <class Ehdr, class Shdr>
std::optional<std::string> buildInfoSection(int fd, const std::string& ident) {
  std::optional<std::string> header = readAt(fd, 0, sizeof(Ehdr));
  if (!header || ident.size() < EI_NIDENT) return std::nullopt;
  auto eh = load<Ehdr>(*header, 0);
  if (eh.e_shentsize != sizeof(Shdr) || eh.e_shnum == 0 || eh.e_shnum > kMaxSectionHeaders ||
      eh.e_shstrndx >= eh.e_shnum) {
    return std::nullopt;
  }
  std::optional<std::string> table = readAt(fd, eh.e_shoff, size_t{eh.e_shnum} * sizeof(Shdr));
  if (!table) return std::nullopt;
  auto section = [&](size_t i) {
    auto sh = load<Shdr>(*table, i * sizeof(Shdr));
    return Section{sh.sh_offset, sh.sh_size, sh.sh_name};
  };
  Section names = section(eh.e_shstrndx);
  if (names.size > kMaxSectionNames) return std::nullopt;
  std::optional<std::string> nameText = readAt(fd, names.offset, names.size);
  if (!nameText) return std::nullopt;
  for (size_t i = 0; i < eh.e_shnum; ++i) {
    Section s = section(i);
    if (s.name >= nameText->size() || std::strcmp(nameText->c_str() + s.name, ".go.buildinfo") != 0) continue;
    return readAt(fd, s.offset, static_cast<size_t>(std::min<uint64_t>(s.size, kMaxBuildInfo)));
  }
  return std::nullopt;
}

}  // namespace

int BuildInfoSectionMajor(std::string_view section) {
  if (!section.starts_with(kMagic)) return 0;
  size_t at = section.find(kModuleLine);
  if (at == section.npos) return 0;
  std::string_view rest = section.substr(at + kModuleLine.size());
  int major = 0;
  size_t i = 0;
  for (; i < rest.size() && i < 4 && base::IsAsciiDigit(rest[i]); ++i) major = major * 10 + (rest[i] - '0');
  // The module path ends at the tab before its version.
  if (i == 0 || i >= rest.size() || rest[i] != '\t') return 0;
  return major >= 2 ? major : 0;
}

int BuildInfoMajor(const std::string& path) {
  // The fields are read as the machine holds them.
  if constexpr (std::endian::native != std::endian::little) return 0;
  base::Result<base::File> file = base::OpenRegularFile(path);
  if (!file.ok()) return 0;
  std::optional<std::string> ident = readAt(file->Fd(), 0, EI_NIDENT);
  if (!ident || !ident->starts_with(ELFMAG) || (*ident)[EI_DATA] != ELFDATA2LSB) return 0;
  std::optional<std::string> section = (*ident)[EI_CLASS] == ELFCLASS64
                                           ? buildInfoSection<Elf64_Ehdr, Elf64_Shdr>(file->Fd(), *ident)
                                       : (*ident)[EI_CLASS] == ELFCLASS32
                                           ? buildInfoSection<Elf32_Ehdr, Elf32_Shdr>(file->Fd(), *ident)
                                           : std::nullopt;
  return section ? BuildInfoSectionMajor(*section) : 0;
}

}  // namespace verdaline::helmcli
