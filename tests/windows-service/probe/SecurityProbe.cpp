// vrsecurityprobe acl PATH | recovery SERVICE: reads back, on the Windows
// side of the whole-process checks, what the installer set.
//
// "acl" reads the access list of PATH with GetNamedSecurityInfoW and prints
//   owner SID
//   protected 0|1
//   allow|deny SID MASK FLAGS      (one line per entry, numbers in hex)
// "recovery" reads the service's recovery settings, first from the service
// manager (QueryServiceConfig2W), then from the values the manager keeps
// under the service's registry key:
//   manager actions RESET ACTION/DELAY...   or  manager actions error CODE
//   manager flag 0|1                        or  manager flag error CODE
//   registry actions RESET ACTION/DELAY...  or  registry actions error CODE
//   registry flag N                         or  registry flag error CODE
// (ACTION is the SC_ACTION_TYPE number: 1 restart.)
// Exit status: 0 read (the lines say what could not be), 1 PATH or
// SERVICE could not be read at all, 2 bad arguments.
//
// Threads: one.
#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

std::wstring SidText(PSID sid) {
  wchar_t* text = nullptr;
  if (sid == nullptr || !ConvertSidToStringSidW(sid, &text)) return L"?";
  std::wstring result = text;
  LocalFree(text);
  return result;
}

int PrintAccessList(const wchar_t* path) {
  PSID owner = nullptr;
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  const DWORD rc = GetNamedSecurityInfoW(path, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                                         &owner, nullptr, &dacl, nullptr, &descriptor);
  if (rc != ERROR_SUCCESS) {
    std::printf("error %lu\n", rc);
    return 1;
  }
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  GetSecurityDescriptorControl(descriptor, &control, &revision);
  std::printf("owner %ls\n", SidText(owner).c_str());
  std::printf("protected %d\n", (control & SE_DACL_PROTECTED) != 0 ? 1 : 0);
  for (DWORD i = 0; dacl != nullptr && i < dacl->AceCount; ++i) {
    ACE_HEADER* header = nullptr;
    if (!GetAce(dacl, i, reinterpret_cast<void**>(&header))) continue;
    // Allowed and denied entries share their layout.
    const auto* ace = reinterpret_cast<const ACCESS_ALLOWED_ACE*>(header);
    const char* kind = header->AceType == ACCESS_ALLOWED_ACE_TYPE  ? "allow"
                       : header->AceType == ACCESS_DENIED_ACE_TYPE ? "deny"
                                                                   : nullptr;
    if (kind == nullptr) {
      std::printf("other %u\n", header->AceType);
      continue;
    }
    std::printf("%s %ls %lx %x\n", kind, SidText(const_cast<DWORD*>(&ace->SidStart)).c_str(), ace->Mask,
                header->AceFlags);
  }
  LocalFree(descriptor);
  return 0;
}

void PrintActions(const char* where, DWORD reset, DWORD count, const SC_ACTION* actions) {
  std::printf("%s actions %lu", where, reset);
  for (DWORD i = 0; i < count; ++i) std::printf(" %d/%lu", static_cast<int>(actions[i].Type), actions[i].Delay);
  std::printf("\n");
}

// The registry value FailureActions: SERVICE_FAILURE_ACTIONS with its
// pointers as 32-bit place holders (reset period, reboot message, command,
// count, actions), then the count's SC_ACTION records.
void PrintRegistryActions(HKEY key) {
  std::vector<unsigned char> data(4096);
  DWORD size = static_cast<DWORD>(data.size());
  DWORD type = 0;
  const LONG rc = RegQueryValueExW(key, L"FailureActions", nullptr, &type, data.data(), &size);
  if (rc != ERROR_SUCCESS || type != REG_BINARY || size < 20) {
    std::printf("registry actions error %ld\n", rc != ERROR_SUCCESS ? rc : static_cast<long>(ERROR_INVALID_DATA));
    return;
  }
  DWORD head[5];
  std::memcpy(head, data.data(), sizeof(head));
  const DWORD count = head[3];
  if (count > (size - 20) / sizeof(SC_ACTION)) {
    std::printf("registry actions error %ld\n", static_cast<long>(ERROR_INVALID_DATA));
    return;
  }
  std::vector<SC_ACTION> actions(count);
  if (count > 0) std::memcpy(actions.data(), data.data() + 20, count * sizeof(SC_ACTION));
  PrintActions("registry", head[0], count, actions.data());
}

int PrintRecovery(const wchar_t* name) {
  SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
  SC_HANDLE service = manager != nullptr ? OpenServiceW(manager, name, SERVICE_QUERY_CONFIG) : nullptr;
  if (service == nullptr) {
    std::printf("error %lu\n", GetLastError());
    if (manager != nullptr) CloseServiceHandle(manager);
    return 1;
  }
  std::vector<unsigned char> buffer(8192);
  DWORD needed = 0;
  if (QueryServiceConfig2W(service, SERVICE_CONFIG_FAILURE_ACTIONS, buffer.data(), static_cast<DWORD>(buffer.size()),
                           &needed)) {
    const auto* actions = reinterpret_cast<const SERVICE_FAILURE_ACTIONSW*>(buffer.data());
    PrintActions("manager", actions->dwResetPeriod, actions->cActions, actions->lpsaActions);
  } else {
    std::printf("manager actions error %lu\n", GetLastError());
  }
  if (QueryServiceConfig2W(service, SERVICE_CONFIG_FAILURE_ACTIONS_FLAG, buffer.data(),
                           static_cast<DWORD>(buffer.size()), &needed)) {
    const auto* flag = reinterpret_cast<const SERVICE_FAILURE_ACTIONS_FLAG*>(buffer.data());
    std::printf("manager flag %d\n", flag->fFailureActionsOnNonCrashFailures != FALSE ? 1 : 0);
  } else {
    std::printf("manager flag error %lu\n", GetLastError());
  }
  CloseServiceHandle(service);
  CloseServiceHandle(manager);

  const std::wstring path = std::wstring(L"SYSTEM\\CurrentControlSet\\Services\\") + name;
  HKEY key = nullptr;
  const LONG opened = RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_QUERY_VALUE, &key);
  if (opened != ERROR_SUCCESS) {
    std::printf("registry actions error %ld\nregistry flag error %ld\n", opened, opened);
    return 0;
  }
  PrintRegistryActions(key);
  DWORD flag = 0, size = sizeof(flag), type = 0;
  const LONG rc = RegQueryValueExW(key, L"FailureActionsOnNonCrashFailures", nullptr, &type,
                                   reinterpret_cast<BYTE*>(&flag), &size);
  if (rc == ERROR_SUCCESS && type == REG_DWORD) {
    std::printf("registry flag %lu\n", flag);
  } else {
    std::printf("registry flag error %ld\n", rc != ERROR_SUCCESS ? rc : static_cast<long>(ERROR_INVALID_DATA));
  }
  RegCloseKey(key);
  return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: vrsecurityprobe acl PATH | recovery SERVICE\n");
    return 2;
  }
  const std::wstring mode = argv[1];
  int status = 2;
  if (mode == L"acl") status = PrintAccessList(argv[2]);
  if (mode == L"recovery") status = PrintRecovery(argv[2]);
  std::fflush(stdout);
  return status;
}
