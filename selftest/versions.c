// The versions of the application in the scenarios are copies of the
// self-test itself, told apart by a tag after the image: a program every
// machine that runs the self-test can start, which records its start when it
// bears the application's name. The deliveries that are no whole program are
// made from the same image.

#include "selftest.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static const char TagPrefix[] = "VARNICA-SELFTEST-VERSION:";

void MakeVersion(const TKit *kit, const char *tag, TBytes *version) {
  version->Size = kit->Self.Size + TAG_CHARS;
  version->Bytes = malloc(version->Size);
  memcpy(version->Bytes, kit->Self.Bytes, kit->Self.Size);
  char trailer[TAG_CHARS + 1];
  snprintf(trailer, sizeof trailer, "%s%-*s", TagPrefix, (int)(TAG_CHARS - strlen(TagPrefix)), tag);
  memcpy(version->Bytes + kit->Self.Size, trailer, TAG_CHARS);
}

// Half the image, as a delivery whose writer was stopped half-way.
void MakeCutShort(const TKit *kit, TBytes *delivery) {
  delivery->Size = kit->Self.Size / 2;
  delivery->Bytes = malloc(delivery->Size);
  memcpy(delivery->Bytes, kit->Self.Bytes, delivery->Size);
}

// A whole image with its file header changed: "dll" marks it a DLL,
// "itanium" a program for a machine no Windows of today runs.
void MakeWithHeaderChanged(const TKit *kit, const char *change, TBytes *delivery) {
  MakeVersion(kit, "new", delivery);
  DWORD header = 0;
  memcpy(&header, delivery->Bytes + 0x3C, sizeof header);
  char *fileHeader = delivery->Bytes + header + 4;
  if (strcmp(change, "dll") == 0) {
    WORD characteristics = 0;
    memcpy(&characteristics, fileHeader + 18, sizeof characteristics);
    characteristics |= IMAGE_FILE_DLL;
    memcpy(fileHeader + 18, &characteristics, sizeof characteristics);
  } else {
    const WORD machine = IMAGE_FILE_MACHINE_IA64;
    memcpy(fileHeader, &machine, sizeof machine);
  }
}

static void ReadOwnTag(char *tag) {
  char path[PATH_CHARS];
  GetModuleFileNameA(NULL, path, PATH_CHARS);
  TBytes self;
  strcpy(tag, "none");
  if (!ReadWholeFile(path, &self))
    return;
  const char *trailer = self.Bytes + self.Size - TAG_CHARS;
  if (self.Size > TAG_CHARS && memcmp(trailer, TagPrefix, strlen(TagPrefix)) == 0) {
    const char *name = trailer + strlen(TagPrefix);
    const int length = (int)(TAG_CHARS - strlen(TagPrefix));
    snprintf(tag, TAG_CHARS, "%.*s", length, name);
    char *end = tag + strlen(tag);
    while (end > tag && end[-1] == ' ')
      *--end = '\0';
  }
  free(self.Bytes);
}

// As Varnica.exe: writes which version it is and how it was started into
// "started.txt" beside its folder (whole, as the self-test reads it as soon
// as it is there), then ends; `--stay MILLISECONDS` keeps it running that
// long first, as an old version still in use.
int PlayApplication(int argc, char **argv) {
  char tag[TAG_CHARS], path[PATH_CHARS], dir[PATH_CHARS], root[PATH_CHARS], record[PATH_CHARS], partial[PATH_CHARS];
  char text[PATH_CHARS + 64];
  if (argc == 3 && strcmp(argv[1], "--stay") == 0) {
    Sleep((DWORD)strtoul(argv[2], NULL, 10));
    return 0;
  }
  ReadOwnTag(tag);
  GetModuleFileNameA(NULL, path, PATH_CHARS);
  DirectoryOf(dir, path);
  DirectoryOf(root, dir);
  JoinPath(record, root, "started.txt");
  snprintf(partial, sizeof partial, "%s.partial", record);
  snprintf(text, sizeof text, "version=%s\r\ncommand=%s\r\n", tag, GetCommandLineA());
  if (!WriteWholeFile(partial, text, (DWORD)strlen(text)))
    return 1;
  return MoveFileExA(partial, record, MOVEFILE_REPLACE_EXISTING) ? 0 : 1;
}
