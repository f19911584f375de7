// The minidump (MDMP) file format as debuggers read it for Linux x86-64
// processes: packed little-endian records addressed by 32-bit file offsets
// (RVAs). The layouts are fixed by the format; the static_asserts below hold
// them to it.
#pragma once
#include <cstddef>
#include <cstdint>

inline constexpr uint32_t MD_SIGNATURE = 0x504D444D;  // "MDMP"
inline constexpr uint32_t MD_VERSION = 0xA793;

// Stream types.
inline constexpr uint32_t MD_STREAM_THREAD_LIST = 3;
inline constexpr uint32_t MD_STREAM_MODULE_LIST = 4;
inline constexpr uint32_t MD_STREAM_MEMORY_LIST = 5;
inline constexpr uint32_t MD_STREAM_EXCEPTION = 6;
inline constexpr uint32_t MD_STREAM_SYSTEM_INFO = 7;
inline constexpr uint32_t MD_STREAM_MISC_INFO = 15;
inline constexpr uint32_t MD_STREAM_LINUX_CPU_INFO = 0x47670003;
inline constexpr uint32_t MD_STREAM_LINUX_PROC_STATUS = 0x47670004;
inline constexpr uint32_t MD_STREAM_LINUX_LSB_RELEASE = 0x47670005;
inline constexpr uint32_t MD_STREAM_LINUX_CMD_LINE = 0x47670006;
inline constexpr uint32_t MD_STREAM_LINUX_AUXV = 0x47670008;
inline constexpr uint32_t MD_STREAM_LINUX_MAPS = 0x47670009;

inline constexpr uint16_t MD_CPU_ARCHITECTURE_AMD64 = 9;
// WriteSystemInfo gives this when the facts were not read by an x86-64 build.
inline constexpr uint16_t MD_CPU_ARCHITECTURE_UNKNOWN = 0xFFFF;
inline constexpr uint32_t MD_OS_LINUX = 0x8201;

// ContextFlags of an AMD64 context: the architecture bit is mandatory.
inline constexpr uint32_t MD_CONTEXT_AMD64 = 0x00100000;
// Each group constant contains the architecture bit, so groups can be joined with OR: control and
// integer together give 0x00100003.
inline constexpr uint32_t MD_CONTEXT_AMD64_CONTROL = MD_CONTEXT_AMD64 | 0x1;
inline constexpr uint32_t MD_CONTEXT_AMD64_INTEGER = MD_CONTEXT_AMD64 | 0x2;
inline constexpr uint32_t MD_CONTEXT_AMD64_SEGMENTS = MD_CONTEXT_AMD64 | 0x4;
inline constexpr uint32_t MD_CONTEXT_AMD64_FLOATING_POINT = MD_CONTEXT_AMD64 | 0x8;

// CodeView record of an ELF build id: this signature, then the id's bytes.
inline constexpr uint32_t MD_CV_SIGNATURE_ELF_BUILD_ID = 0x4270454C;  // "LEpB" on disk

// Set in MDMiscInfo::flags1 to say that processId holds a value.
inline constexpr uint32_t MD_MISC1_PROCESS_ID = 0x1;

#pragma pack(push, 1)

// The size comes before the offset, and the writers initialise this by position: swapping the two
// would compile and still pass the size check.
struct MDLocation {
  uint32_t dataSize;
  uint32_t rva;
};

// startOfMemoryRange is an address in the dumped process, while memory says where the copied bytes
// lie in the file.
struct MDMemoryDescriptor {
  uint64_t startOfMemoryRange;
  MDLocation memory;
};

// Stands at offset 0. The directory follows its 32 bytes directly, so WriteHeader sets
// streamDirectoryRva to 32.
struct MDHeader {
  uint32_t signature;
  uint32_t version;
  uint32_t numberOfStreams;
  uint32_t streamDirectoryRva;
  uint32_t checkSum;
  uint32_t timeDateStamp;
  uint64_t flags;
};

struct MDDirectory {
  uint32_t streamType;
  MDLocation location;
};

// Refers to the stack and the registers by offset only; both are written ahead of the list.
// WriteThreadList leaves the suspend count, the priorities and teb at zero.
struct MDThread {
  uint32_t threadId;
  uint32_t suspendCount;
  uint32_t priorityClass;
  uint32_t priority;
  uint64_t teb;
  MDMemoryDescriptor stack;
  MDLocation threadContext;
};

// Packing matters here: reserved0 falls at offset 92, and natural alignment would move it to 96
// and grow the record from 108 to 112 bytes, which would displace each later entry of the module
// list.
struct MDModule {
  uint64_t baseOfImage;
  uint32_t sizeOfImage;
  uint32_t checkSum;
  uint32_t timeDateStamp;
  uint32_t moduleNameRva;
  uint8_t versionInfo[52];
  MDLocation cvRecord;
  MDLocation miscRecord;
  uint64_t reserved0;
  uint64_t reserved1;
};

// WriteException leaves numberParameters at zero, so exceptionInformation carries nothing.
struct MDException {
  uint32_t threadId;
  uint32_t alignment;
  uint32_t exceptionCode;
  uint32_t exceptionFlags;
  uint64_t exceptionRecord;
  uint64_t exceptionAddress;
  uint32_t numberParameters;
  uint32_t unusedAlignment;
  uint64_t exceptionInformation[15];
  MDLocation threadContext;
};

// WriteSystemInfo puts the kernel's major, minor and patch numbers into the three version fields;
// csdVersionRva leads to the full description text.
struct MDSystemInfo {
  uint16_t processorArchitecture;
  uint16_t processorLevel;
  uint16_t processorRevision;
  uint8_t numberOfProcessors;
  uint8_t productType;
  uint32_t majorVersion;
  uint32_t minorVersion;
  uint32_t buildNumber;
  uint32_t platformId;
  uint32_t csdVersionRva;
  uint16_t suiteMask;
  uint16_t reserved2;
  uint8_t vendorId[12];
  uint32_t versionInformation;
  uint32_t featureInformation;
  uint32_t amdExtendedCpuFeatures;
};

// flags1 tells which later fields hold values. WriteMiscInfo sets just the process id bit, and the
// three times stay zero.
struct MDMiscInfo {
  uint32_t sizeOfInfo;
  uint32_t flags1;
  uint32_t processId;
  uint32_t processCreateTime;
  uint32_t processUserTime;
  uint32_t processKernelTime;
};

// The Windows CONTEXT of an AMD64 thread.
struct MDContextAmd64 {
  // Six 8-byte slots, left zero by FillContext; they put contextFlags at 48 = 0x30.
  uint64_t p1Home, p2Home, p3Home, p4Home, p5Home, p6Home;
  uint32_t contextFlags;
  uint32_t mxCsr;
  uint16_t segCs, segDs, segEs, segFs, segGs, segSs;
  uint32_t eFlags;
  uint64_t dr0, dr1, dr2, dr3, dr6, dr7;
  // The order is rcx, rdx, rbx, not alphabetical. Swapping rcx and rdx would pass the checks
  // below, which pin only rax and rsp in this row.
  uint64_t rax, rcx, rdx, rbx, rsp, rbp, rsi, rdi;
  uint64_t r8, r9, r10, r11, r12, r13, r14, r15;
  uint64_t rip;
  uint8_t fltSave[512];  // FXSAVE image
  // 26 * 16 = 416 = 0x1A0 bytes, from 0x300 up to vectorControl at 0x4A0.
  uint8_t vectorRegister[26 * 16];
  uint64_t vectorControl;
  uint64_t debugControl;
  uint64_t lastBranchToRip;
  uint64_t lastBranchFromRip;
  uint64_t lastExceptionToRip;
  uint64_t lastExceptionFromRip;
};

#pragma pack(pop)

static_assert(sizeof(MDLocation) == 8);
static_assert(sizeof(MDMemoryDescriptor) == 16);
static_assert(sizeof(MDHeader) == 32);
static_assert(sizeof(MDDirectory) == 12);
static_assert(sizeof(MDThread) == 48);
static_assert(sizeof(MDModule) == 108);
// Offsets are checked beside sizes because exchanging fields within a record can leave its size
// unchanged.
static_assert(offsetof(MDModule, cvRecord) == 76);
static_assert(sizeof(MDException) == 168);
static_assert(offsetof(MDException, exceptionAddress) == 24);
static_assert(offsetof(MDException, threadContext) == 160);
static_assert(sizeof(MDSystemInfo) == 56);
static_assert(offsetof(MDSystemInfo, platformId) == 20);
static_assert(offsetof(MDSystemInfo, vendorId) == 32);
static_assert(sizeof(MDMiscInfo) == 24);
static_assert(sizeof(MDContextAmd64) == 0x4D0);
static_assert(offsetof(MDContextAmd64, contextFlags) == 0x30);
static_assert(offsetof(MDContextAmd64, segSs) == 0x42);
static_assert(offsetof(MDContextAmd64, eFlags) == 0x44);
static_assert(offsetof(MDContextAmd64, rax) == 0x78);
static_assert(offsetof(MDContextAmd64, rsp) == 0x98);
static_assert(offsetof(MDContextAmd64, r8) == 0xB8);
static_assert(offsetof(MDContextAmd64, rip) == 0xF8);
static_assert(offsetof(MDContextAmd64, fltSave) == 0x100);
static_assert(offsetof(MDContextAmd64, vectorRegister) == 0x300);
static_assert(offsetof(MDContextAmd64, vectorControl) == 0x4A0);
