#pragma once

#include "windef.h"

// Removes the file. Fails for a missing path, for a directory, and, as on
// Windows, for a file that a running process executes.
BOOL DeleteFileA(const char *FileName);

// Renames `ExistingFileName` to `NewFileName` in one step, and never
// replaces an existing entry: on failure both names are as they were.
BOOL MoveFileA(const char *ExistingFileName, const char *NewFileName);

// As MoveFileA; with MOVEFILE_REPLACE_EXISTING a file that bears the name
// `NewFileName` gives way in the same step; a folder there never gives way
// to a file.
inline constexpr DWORD MOVEFILE_REPLACE_EXISTING = 0x1;
BOOL MoveFileExA(const char *ExistingFileName, const char *NewFileName, DWORD Flags);

// What CreateFileA is asked for. Only existing entries are opened, and only
// for reading.
inline constexpr DWORD GENERIC_READ = 0x80000000;
inline constexpr DWORD GENERIC_WRITE = 0x40000000;
inline constexpr DWORD GENERIC_EXECUTE = 0x20000000;
inline constexpr DWORD DELETE = 0x00010000;
inline constexpr DWORD FILE_SHARE_READ = 0x1;
inline constexpr DWORD FILE_SHARE_WRITE = 0x2;
inline constexpr DWORD FILE_SHARE_DELETE = 0x4;
inline constexpr DWORD OPEN_EXISTING = 3;
inline constexpr DWORD FILE_FLAG_BACKUP_SEMANTICS = 0x02000000;

// Opens the regular file at `FileName`, following a link as Windows does, or
// with FILE_FLAG_BACKUP_SEMANTICS the folder there; INVALID_HANDLE_VALUE for
// anything else. The handle is never inherited by a started program.
//
// On Windows every file can be started; with GENERIC_EXECUTE the stand-in
// keeps that for a file that nobody may execute, by giving execute permission
// to those who may read it, as `chmod +x` would, and dropping any set-id bit
// and file capabilities, which would otherwise turn into a live set-id or
// capability program. It does so through the open file, so that no link
// swapped in meanwhile can lead it to a file in another folder, and never
// through a link at `FileName`: the file a link points at lies elsewhere and
// is not ours to change. As on Windows, where execute cannot be had, the
// open fails: a file that this process may not read and execute afterwards
// (not its own and nobody may execute it, no read permission, a mount
// without exec) is not opened.
//
// Asked for no access (0) or for DELETE alone, it only opens what is there,
// or what a link there leads to, for what can be learnt of it without
// reading it (GetFileInformationByHandle); no permission to read it is
// needed. Sharing is not kept then: Linux removes a name at once, whoever
// holds the file.
//
// It never waits: a FIFO is refused at once, and so is a file on which
// someone holds a write lease; the lease's holder is asked to give it up,
// and the open is refused as one that the holder shares too little
// (ERROR_SHARING_VIOLATION). A file of the wrong kind, or one that may not
// be started, is refused as ERROR_ACCESS_DENIED.
//
// Without FILE_SHARE_WRITE in `ShareMode`, a regular file that any process
// holds open for writing, this one included, is refused as Windows refuses
// it, as ERROR_SHARING_VIOLATION. Linux tells of such a writer only to the
// file's owner or a process with CAP_LEASE (by refusing it a read lease), and
// only on a file system that offers leases; elsewhere nothing is known of
// writers, and the open goes on. Where the lease is granted, the handle keeps
// it until it is closed: a later write open or truncation breaks it and waits
// meanwhile (see held_file.h).
//
// GENERIC_WRITE asks for nothing more than reading does: Windows flushes
// only a handle that may write, Linux any open file, so the stand-in never
// opens for writing what the utility only means to flush. DELETE asks only
// that the file may be renamed and removed: as Windows refuses DELETE access
// to a file that may not be deleted, an immutable or append-only file is
// refused as ERROR_ACCESS_DENIED; on Linux an open file never refuses its
// rename.
HANDLE CreateFileA(const char *FileName, DWORD DesiredAccess, DWORD ShareMode, void *SecurityAttributes,
                   DWORD CreationDisposition, DWORD FlagsAndAttributes, HANDLE TemplateFile);

// Writes what the system holds of the file (its data and its metadata, or
// a folder's entries) to the device and returns once the device has it. On
// failure GetLastError gives the code that Wine gives for the same answer of
// the file system, but for an exhausted quota: ERROR_NOT_ENOUGH_QUOTA.
BOOL FlushFileBuffers(HANDLE File);

BOOL CloseHandle(HANDLE Object);

// What kind of file a handle reaches: the stand-in opens only regular files
// and folders, which lie on a disk.
inline constexpr DWORD FILE_TYPE_DISK = 0x0001;
DWORD GetFileType(HANDLE File);

// What GetFileInformationByHandle tells of an open file: the file's volume
// and its index there, which together tell it from every other file, as its
// device and inode do on Linux.
struct BY_HANDLE_FILE_INFORMATION {
  DWORD dwVolumeSerialNumber;
  DWORD nFileIndexHigh;
  DWORD nFileIndexLow;
};
BOOL GetFileInformationByHandle(HANDLE File, BY_HANDLE_FILE_INFORMATION *FileInformation);

// Removes, through a handle that CreateFileA opened, the name it was opened
// by (which is kept, not copied, and must last as long as the handle), as
// DeleteFileA would: Linux removes a name at once, whoever holds the
// file, as a POSIX deletion does on Windows. Only FileDispositionInfoEx with
// FILE_DISPOSITION_FLAG_DELETE is offered; anything else fails as
// ERROR_INVALID_PARAMETER, a refused removal as ERROR_ACCESS_DENIED.
enum FILE_INFO_BY_HANDLE_CLASS { FileDispositionInfoEx = 21 };
inline constexpr DWORD FILE_DISPOSITION_FLAG_DELETE = 0x1;
inline constexpr DWORD FILE_DISPOSITION_FLAG_POSIX_SEMANTICS = 0x2;
struct FILE_DISPOSITION_INFO_EX {
  DWORD Flags;
};
BOOL SetFileInformationByHandle(HANDLE File, FILE_INFO_BY_HANDLE_CLASS FileInformationClass, void *FileInformation,
                                DWORD BufferSize);

// Writes to standard error, the one handle that takes writes (see
// GetStdHandle); every byte counts as written.
BOOL WriteFile(HANDLE File, const void *Buffer, DWORD NumberOfBytesToWrite, DWORD *NumberOfBytesWritten,
               void *Overlapped);

// The attributes of the entry at `FileName`, following a link as Windows
// does; INVALID_FILE_ATTRIBUTES where there is none. As Wine shows a Linux
// file, one that nobody may write is read-only.
inline constexpr DWORD FILE_ATTRIBUTE_READONLY = 0x1;
// Linux keeps neither, so no file bears them here.
inline constexpr DWORD FILE_ATTRIBUTE_HIDDEN = 0x2;
inline constexpr DWORD FILE_ATTRIBUTE_SYSTEM = 0x4;
inline constexpr DWORD FILE_ATTRIBUTE_DIRECTORY = 0x10;
inline constexpr DWORD FILE_ATTRIBUTE_NORMAL = 0x80;
inline constexpr DWORD INVALID_FILE_ATTRIBUTES = 0xFFFFFFFF;
DWORD GetFileAttributesA(const char *FileName);

// Makes the file read-only (nobody may write it) or lifts that (its owner
// may write it), as Wine does; the other attributes stay as they are. A link
// at `FileName` is never changed through, and refuses.
BOOL SetFileAttributesA(const char *FileName, DWORD FileAttributes);

// The reason the last failing call of this thread left.
DWORD GetLastError();
// Sets the reason that GetLastError gives, for the stand-ins of other files.
void SetLastError(DWORD ErrorCode);
