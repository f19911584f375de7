/*
 * Fills one MachineFacts from three independent queries: CPUID, the scheduler's affinity mask and
 * uname. The record is cleared first, so a query that fails leaves its fields at zero while the
 * others still run.
 */
#include "platform/posix/MachineFacts.h"

#include <sched.h>
#include <sys/utsname.h>

#if defined(__x86_64__)
#include <cpuid.h>
#endif

#include <cstring>

#include "platform/posix/TextScan.h"

namespace platform {

using namespace textscan;

void ReadMachineFacts(MachineFacts& out) {
  out = MachineFacts();
#if defined(__x86_64__)
  out.x86_64 = true;
  unsigned a = 0, b = 0, c = 0, d = 0;
  if (__get_cpuid(0, &a, &b, &c, &d)) {
    // The vendor text fills all 12 bytes and has no terminator.
    std::memcpy(out.cpuVendor, &b, 4);
    std::memcpy(out.cpuVendor + 4, &d, 4);
    std::memcpy(out.cpuVendor + 8, &c, 4);
  }
  if (__get_cpuid(1, &a, &b, &c, &d)) {
    out.cpuidVersion = a;
    out.cpuidFeatures = d;
    // The extended bits count only for certain families. With a = 0x906EA the family is 6, so
    // model 0xE gains 0x9 shifted left by four and becomes 0x9E, with stepping 0xA.
    unsigned family = (a >> 8) & 0xF;
    unsigned model = (a >> 4) & 0xF;
    if (family == 0xF) family += (a >> 20) & 0xFF;
    if (family == 0x6 || family >= 0xF) model += ((a >> 16) & 0xF) << 4;
    out.cpuFamily = static_cast<uint16_t>(family);
    out.cpuModel = static_cast<uint16_t>(model);
    out.cpuStepping = static_cast<uint16_t>(a & 0xF);
  }
  if (__get_cpuid(0x80000001, &a, &b, &c, &d)) out.cpuidExtFeatures = b;
#endif
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof(set), &set) == 0) {
    int n = CPU_COUNT(&set);
    // Without the cap, 256 processors would narrow to 0.
    out.processorCount = static_cast<uint8_t>(n > 255 ? 255 : n);
  }
  struct utsname names;
  if (uname(&names) == 0) {
    // The last byte is kept back for the terminating zero.
    char* limit = out.description + sizeof(out.description) - 1;
    char* p = AppendText(out.description, limit, names.sysname);
    p = AppendText(p, limit, " ");
    p = AppendText(p, limit, names.release);
    p = AppendText(p, limit, " ");
    p = AppendText(p, limit, names.version);
    p = AppendText(p, limit, " ");
    p = AppendText(p, limit, names.machine);
    *p = 0;
    // "6.1.0-18-amd64": major.minor.patch
    const char* q = names.release;
    const char* end = q + std::strlen(q);
    uint64_t v;
    if (ParseDecimal(q, end, v)) out.kernelMajor = static_cast<uint32_t>(v);
    if (Expect(q, end, '.') && ParseDecimal(q, end, v)) out.kernelMinor = static_cast<uint32_t>(v);
    if (Expect(q, end, '.') && ParseDecimal(q, end, v)) out.kernelPatch = static_cast<uint32_t>(v);
  }
}

}  // namespace platform
