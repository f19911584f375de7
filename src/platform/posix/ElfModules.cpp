#include "platform/posix/ElfModules.h"

#include <elf.h>
#include <unistd.h>

#include <cstring>

// Runs inside a fault handler: the images are read through ReadSelfMemory,
// which fails instead of faulting, into buffers on the stack.

namespace platform {
namespace {

bool SamePath(const MemoryMapping& m, const char* path, uint32_t length) {
  return m.pathLength == length && std::memcmp(m.path, path, length) == 0;
}

// The GNU build id of the ELF image whose header is mapped at base.
void FindBuildId(LoadedModule& module) {
  Elf64_Ehdr header;
  if (ReadSelfMemory(module.base, &header, sizeof(header)) != sizeof(header)) return;
  if (header.e_ident[EI_CLASS] != ELFCLASS64 || header.e_phentsize != sizeof(Elf64_Phdr) || header.e_phnum == 0 ||
      header.e_phnum > 512) {
    return;
  }
  const uint64_t table = module.base + header.e_phoff;
  // The image is loaded with its lowest segment at base (rounded to a page).
  uint64_t lowest = UINT64_MAX;
  for (unsigned i = 0; i < header.e_phnum; ++i) {
    Elf64_Phdr ph;
    if (ReadSelfMemory(table + i * sizeof(ph), &ph, sizeof(ph)) != sizeof(ph)) return;
    if (ph.p_type == PT_LOAD && ph.p_vaddr < lowest) lowest = ph.p_vaddr;
  }
  if (lowest == UINT64_MAX) return;
  const uint64_t page = static_cast<uint64_t>(getpagesize());
  const uint64_t bias = module.base - (lowest & ~(page - 1));
  for (unsigned i = 0; i < header.e_phnum; ++i) {
    Elf64_Phdr ph;
    if (ReadSelfMemory(table + i * sizeof(ph), &ph, sizeof(ph)) != sizeof(ph)) return;
    if (ph.p_type != PT_NOTE) continue;
    uint8_t notes[4096];
    size_t size = ph.p_memsz < sizeof(notes) ? static_cast<size_t>(ph.p_memsz) : sizeof(notes);
    size = ReadSelfMemory(bias + ph.p_vaddr, notes, size);
    size_t at = 0;
    while (at + sizeof(Elf64_Nhdr) <= size) {
      Elf64_Nhdr note;
      std::memcpy(&note, notes + at, sizeof(note));
      size_t name = at + sizeof(note);
      size_t desc = name + ((note.n_namesz + 3u) & ~3u);
      size_t next = desc + ((note.n_descsz + 3u) & ~3u);
      if (next > size || next <= at) break;
      if (note.n_type == NT_GNU_BUILD_ID && note.n_namesz == 4 && std::memcmp(notes + name, "GNU", 4) == 0 &&
          note.n_descsz > 0 && note.n_descsz <= sizeof(module.buildId)) {
        std::memcpy(module.buildId, notes + desc, note.n_descsz);
        module.buildIdLength = note.n_descsz;
        return;
      }
      at = next;
    }
  }
}

}  // namespace

int ListModules(const MemoryMapping* mappings, int count, LoadedModule* out, int cap) {
  char exe[4096];
  long exeLength = ReadExecutablePath(exe, sizeof(exe));
  int found = 0;
  for (int i = 0; i < count && found < cap; ++i) {
    const MemoryMapping& m = mappings[i];
    if (m.offset != 0 || m.pathLength == 0 || m.path[0] != '/' || !m.readable) continue;
    char magic[4];
    if (ReadSelfMemory(m.start, magic, sizeof(magic)) != sizeof(magic) || std::memcmp(magic, ELFMAG, SELFMAG) != 0) {
      continue;
    }
    LoadedModule& module = out[found];
    module = LoadedModule();
    module.base = m.start;
    module.end = m.end;
    module.path = m.path;
    module.pathLength = m.pathLength;
    // The file's later mappings (its code, data, ...) up to a new load of it.
    for (int j = i + 1; j < count; ++j) {
      if (!SamePath(mappings[j], m.path, m.pathLength)) continue;
      if (mappings[j].offset == 0) break;
      module.end = mappings[j].end;
    }
    FindBuildId(module);
    ++found;
  }
  // The executable goes first, as debuggers expect.
  if (exeLength > 0) {
    for (int i = 1; i < found; ++i) {
      if (out[i].pathLength == static_cast<uint32_t>(exeLength) &&
          std::memcmp(out[i].path, exe, static_cast<size_t>(exeLength)) == 0) {
        LoadedModule exeModule = out[i];
        for (int k = i; k > 0; --k) out[k] = out[k - 1];
        out[0] = exeModule;
        break;
      }
    }
  }
  return found;
}

}  // namespace platform
