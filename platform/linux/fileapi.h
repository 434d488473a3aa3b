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
inline constexpr DWORD FILE_SHARE_READ = 0x1;
inline constexpr DWORD FILE_SHARE_WRITE = 0x2;
inline constexpr DWORD FILE_SHARE_DELETE = 0x4;
inline constexpr DWORD OPEN_EXISTING = 3;
inline constexpr DWORD FILE_FLAG_BACKUP_SEMANTICS = 0x02000000;

// Why FlushFileBuffers failed, as GetLastError gives it.
inline constexpr DWORD ERROR_INVALID_FUNCTION = 1; // the file system offers no flush
inline constexpr DWORD ERROR_WRITE_FAULT = 29;     // the data could not be written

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
// It never waits: a FIFO is refused at once, and so is a file on which
// someone holds a write lease.
//
// GENERIC_WRITE asks for nothing more than reading does: Windows flushes
// only a handle that may write, Linux any open file, so the stand-in never
// opens for writing what the utility only means to flush.
HANDLE CreateFileA(const char *FileName, DWORD DesiredAccess, DWORD ShareMode, void *SecurityAttributes,
                   DWORD CreationDisposition, DWORD FlagsAndAttributes, HANDLE TemplateFile);

// Writes what the system holds of the file (its data and its metadata, or
// a folder's entries) to the device and returns once the device has it. On
// failure GetLastError tells ERROR_INVALID_FUNCTION from ERROR_WRITE_FAULT.
BOOL FlushFileBuffers(HANDLE File);

BOOL CloseHandle(HANDLE Object);

// Writes to standard error, the one handle that takes writes (see
// GetStdHandle); every byte counts as written.
BOOL WriteFile(HANDLE File, const void *Buffer, DWORD NumberOfBytesToWrite, DWORD *NumberOfBytesWritten,
               void *Overlapped);

// The reason the last failing call of this thread left.
DWORD GetLastError();
