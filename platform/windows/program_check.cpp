#include <windows.h>

#include "program_check.h"
#include "program_look.h"
#include "program_machine.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <vector>

namespace {

// Reads at offsets, through the file pointer.
class TImage : public TProgramLook {
public:
  TImage(HANDLE file, ULONGLONG size) : TProgramLook(size), FFile(file) {}

  // False where the file ends before `size` bytes at `offset`.
  bool Read(ULONGLONG offset, void *into, DWORD size) {
    if (!Holds(offset, size))
      return false;
    LARGE_INTEGER at;
    at.QuadPart = static_cast<LONGLONG>(offset);
    if (!SetFilePointerEx(FFile, at, nullptr, FILE_BEGIN)) {
      NoteFailedRead();
      return false;
    }
    DWORD done = 0;
    while (done < size) {
      DWORD read = 0;
      if (!ReadFile(FFile, static_cast<char *>(into) + done, size - done, &read, nullptr)) {
        NoteFailedRead();
        return false;
      }
      if (read == 0)
        return false;
      done += read;
    }
    return true;
  }

  template <typename T> bool Read(ULONGLONG offset, T &into) { return Read(offset, &into, sizeof into); }

private:
  HANDLE FFile;
};

// What the optional header tells, of either width.
struct TOptionalHeader {
  WORD Subsystem = 0;
  IMAGE_DATA_DIRECTORY Certificates{};
};

// A header shorter than its structure is read as far as it goes; the rest
// counts as zeros.
template <typename T> TOptionalHeader FieldsOf(const std::vector<BYTE> &bytes) {
  T header{};
  std::memcpy(&header, bytes.data(), std::min(bytes.size(), sizeof header));
  TOptionalHeader fields;
  fields.Subsystem = header.Subsystem;
  if (header.NumberOfRvaAndSizes > IMAGE_DIRECTORY_ENTRY_SECURITY)
    fields.Certificates = header.DataDirectory[IMAGE_DIRECTORY_ENTRY_SECURITY];
  return fields;
}

bool ReadOptionalHeader(TImage &image, ULONGLONG offset, WORD size, TOptionalHeader &fields) {
  std::vector<BYTE> bytes(size);
  WORD magic = 0;
  if (size < sizeof magic || !image.Read(offset, bytes.data(), size))
    return false;
  std::memcpy(&magic, bytes.data(), sizeof magic);
  if (magic == IMAGE_NT_OPTIONAL_HDR32_MAGIC)
    fields = FieldsOf<IMAGE_OPTIONAL_HEADER32>(bytes);
  else if (magic == IMAGE_NT_OPTIONAL_HDR64_MAGIC)
    fields = FieldsOf<IMAGE_OPTIONAL_HEADER64>(bytes);
  else
    return false;
  return true;
}

// A library, a driver, an EFI application or a native image is no program
// that the utility can start.
bool IsStartableKind(const IMAGE_FILE_HEADER &header, const TOptionalHeader &optional) {
  return (header.Characteristics & IMAGE_FILE_EXECUTABLE_IMAGE) != 0 &&
         (header.Characteristics & IMAGE_FILE_DLL) == 0 &&
         (optional.Subsystem == IMAGE_SUBSYSTEM_WINDOWS_GUI || optional.Subsystem == IMAGE_SUBSYSTEM_WINDOWS_CUI);
}

// Windows maps a file cut short all the same, and the program fails where
// it reaches past the end, or at its start. The certificate table comes last
// in a signed image, and its place is given as an offset in the file.
bool ContentsAreWhole(TImage &image, ULONGLONG sectionsAt, WORD sections, const TOptionalHeader &optional) {
  const IMAGE_DATA_DIRECTORY &certificates = optional.Certificates;
  if (certificates.Size != 0 && !image.Holds(certificates.VirtualAddress, certificates.Size))
    return false;
  for (WORD index = 0; index < sections; ++index) {
    IMAGE_SECTION_HEADER section{};
    if (!image.Read(sectionsAt + ULONGLONG{index} * sizeof section, section))
      return false;
    if (section.SizeOfRawData != 0 && !image.Holds(section.PointerToRawData, section.SizeOfRawData))
      return false;
  }
  return true;
}

bool MachineRunsHere(WORD machine) { return MachineRuns(machine, NativeMachine(), GuestMachineSupported(machine)); }

bool ImageCanStart(TImage &image) {
  IMAGE_DOS_HEADER stub{};
  if (!image.Read(0, stub) || stub.e_magic != IMAGE_DOS_SIGNATURE || stub.e_lfanew < 0)
    return false;
  const auto signatureAt = static_cast<ULONGLONG>(stub.e_lfanew);
  DWORD signature = 0;
  IMAGE_FILE_HEADER header{};
  const ULONGLONG headerAt = signatureAt + sizeof signature;
  const ULONGLONG optionalAt = headerAt + sizeof header;
  TOptionalHeader optional;
  return image.Read(signatureAt, signature) && signature == IMAGE_NT_SIGNATURE && image.Read(headerAt, header) &&
         ReadOptionalHeader(image, optionalAt, header.SizeOfOptionalHeader, optional) &&
         IsStartableKind(header, optional) && MachineRunsHere(header.Machine) &&
         ContentsAreWhole(image, optionalAt + header.SizeOfOptionalHeader, header.NumberOfSections, optional);
}

// Looked up by name: older systems have neither call.
template <typename T> T SystemCall(const char *name) {
  const HMODULE kernel = GetModuleHandleA("kernel32.dll");
  const FARPROC call = kernel != nullptr ? GetProcAddress(kernel, name) : nullptr;
  // A FARPROC is converted to the call's own type, through the one type
  // that converts to any other without a warning.
  return reinterpret_cast<T>(reinterpret_cast<void (*)()>(call));
}

WORD MachineOfArchitecture(WORD architecture) {
  switch (architecture) {
  case PROCESSOR_ARCHITECTURE_AMD64:
    return IMAGE_FILE_MACHINE_AMD64;
  case PROCESSOR_ARCHITECTURE_ARM64:
    return IMAGE_FILE_MACHINE_ARM64;
  case PROCESSOR_ARCHITECTURE_ARM:
    return IMAGE_FILE_MACHINE_ARMNT;
  default:
    return IMAGE_FILE_MACHINE_I386;
  }
}

} // namespace

bool MachineRuns(WORD machine, WORD native, std::optional<bool> guestSupported) {
  if (machine == native)
    return true;
  if (guestSupported)
    return *guestSupported;
  return machine == IMAGE_FILE_MACHINE_I386;
}

// An x64 program running on ARM64 Windows 11 is told by GetNativeSystemInfo
// that the machine is x64: only IsWow64Process2 tells the truth there.
WORD NativeMachine() {
  using TIsWow64Process2 = BOOL(WINAPI *)(HANDLE, USHORT *, USHORT *);
  const auto isWow64Process2 = SystemCall<TIsWow64Process2>("IsWow64Process2");
  USHORT process = 0;
  USHORT native = 0;
  if (isWow64Process2 != nullptr && isWow64Process2(GetCurrentProcess(), &process, &native))
    return native;
  SYSTEM_INFO system{};
  GetNativeSystemInfo(&system);
  return MachineOfArchitecture(system.wProcessorArchitecture);
}

std::optional<bool> GuestMachineSupported(WORD machine) {
  using TIsWow64GuestMachineSupported = HRESULT(WINAPI *)(USHORT, BOOL *);
  const auto isSupported = SystemCall<TIsWow64GuestMachineSupported>("IsWow64GuestMachineSupported");
  BOOL supported = FALSE;
  if (isSupported == nullptr || FAILED(isSupported(machine, &supported)))
    return std::nullopt;
  return supported != FALSE;
}

TProgramVerdict JudgeProgram(HANDLE file) {
  LARGE_INTEGER size;
  LARGE_INTEGER was;
  const LARGE_INTEGER here{};
  if (!GetFileSizeEx(file, &size) || !SetFilePointerEx(file, here, &was, FILE_CURRENT))
    return TProgramVerdict::Unreadable;
  TImage image(file, static_cast<ULONGLONG>(size.QuadPart));
  const bool program = ImageCanStart(image);
  SetFilePointerEx(file, was, nullptr, FILE_BEGIN);
  return image.Verdict(program);
}
