#!/usr/bin/python3
"""Reads a Windows build's executable's headers and resources back from the
file: a GUI program for the machine that the build was made for, which
needs nothing beside it but Windows' own DLLs, with the form, the icon, the
version information and the manifest of its sources.

    executable_test.py WINDOWS_BUILD_DIR APP_SOURCE_DIR
"""
import glob
import os
import re
import struct
import sys
import unittest

import pefile

BUILD_DIR, APP_DIR = sys.argv[1], sys.argv[2]
EXECUTABLE = os.path.join(BUILD_DIR, "app", "Varnica_Upgrade_Utility.exe")
MANIFEST = os.path.join(os.path.dirname(APP_DIR), "platform", "windows", "application.manifest")
# Wine's own builds of the DLLs that Windows ships: a DLL that is not among
# them is not Windows' own. Both machines' Windows ship DLLs of the same
# names, and the 64-bit ones are those installed here.
SYSTEM_DLLS = "/usr/lib/x86_64-linux-gnu/wine/x86_64-windows"
# The PE machine and optional header of each processor a toolchain names.
MACHINES = {
    "x86_64": ("IMAGE_FILE_MACHINE_AMD64", pefile.OPTIONAL_HEADER_MAGIC_PE_PLUS),
    "x86": ("IMAGE_FILE_MACHINE_I386", pefile.OPTIONAL_HEADER_MAGIC_PE),
}
VS_FF_PRERELEASE, VOS__WINDOWS32, VFT_APP = 0x2, 0x4, 0x1


def build_processor():
    """CMAKE_SYSTEM_PROCESSOR, as the build's configuration recorded it."""
    (system,) = glob.glob(os.path.join(BUILD_DIR, "CMakeFiles", "*", "CMakeSystem.cmake"))
    with open(system, encoding="utf-8") as cmake:
        return re.search(r'set\(CMAKE_SYSTEM_PROCESSOR "([^"]*)"\)', cmake.read()).group(1)


def resource_entries(pe, type_id):
    for entry in pe.DIRECTORY_ENTRY_RESOURCE.entries:
        if entry.id == type_id:
            return entry.directory.entries
    return []


def resource_data(pe, name_entry):
    language = name_entry.directory.entries[0]
    data = language.data.struct
    return language.id, pe.get_data(data.OffsetToData, data.Size)


def named(pe, type_id, name):
    for entry in resource_entries(pe, type_id):
        if entry.name is not None and str(entry.name) == name:
            return entry
    return None


def version_strings_of_rc():
    """The VALUEs of the string table in the version information's source."""
    with open(os.path.join(APP_DIR, "Varnica_Upgrade_Utility.rc"), encoding="utf-8") as rc:
        text = rc.read()
    block = text[text.index('BLOCK "StringFileInfo"'):text.index('BLOCK "VarFileInfo"')]
    return dict(re.findall(r'VALUE\s+"([^"]+)",\s*"([^"]*)"', block))


class ExecutableTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.pe = pefile.PE(EXECUTABLE)

    def test_is_a_gui_program_for_the_builds_machine(self):
        machine, magic = MACHINES[build_processor()]
        self.assertEqual(self.pe.FILE_HEADER.Machine, pefile.MACHINE_TYPE[machine])
        self.assertEqual(self.pe.OPTIONAL_HEADER.Magic, magic)
        self.assertEqual(self.pe.OPTIONAL_HEADER.Subsystem, pefile.SUBSYSTEM_TYPE["IMAGE_SUBSYSTEM_WINDOWS_GUI"])

    def test_needs_only_windows_own_dlls(self):
        imported = [entry.dll.decode().lower() for entry in self.pe.DIRECTORY_ENTRY_IMPORT]
        self.assertTrue(imported)
        for dll in ("libstdc++-6.dll", "libgcc_s_seh-1.dll", "libgcc_s_dw2-1.dll", "libwinpthread-1.dll"):
            self.assertNotIn(dll, imported)
        for dll in imported:
            self.assertTrue(os.path.exists(os.path.join(SYSTEM_DLLS, dll)), f"{dll} is not a system DLL")

    def test_form_resource_is_the_form_description(self):
        entry = named(self.pe, pefile.RESOURCE_TYPE["RT_RCDATA"], "TFORM1")
        self.assertIsNotNone(entry, "no RCDATA TFORM1")
        with open(os.path.join(APP_DIR, "UPG_Main.dfm"), "rb") as dfm:
            self.assertEqual(resource_data(self.pe, entry)[1], dfm.read())

    def test_main_icon_is_one_32_by_32_image_of_16_colours(self):
        group = named(self.pe, pefile.RESOURCE_TYPE["RT_GROUP_ICON"], "MAINICON")
        self.assertIsNotNone(group, "no icon group MAINICON")
        language, data = resource_data(self.pe, group)
        self.assertEqual(language, 0x0409)
        _, kind, count = struct.unpack_from("<HHH", data)
        self.assertEqual((kind, count), (1, 1))
        width, height, colours, _, planes, bits, size, icon_id = struct.unpack_from("<BBBBHHIH", data, 6)
        self.assertEqual((width, height, colours), (32, 32, 16))
        icons = {entry.id: entry for entry in resource_entries(self.pe, pefile.RESOURCE_TYPE["RT_ICON"])}
        self.assertIn(icon_id, icons)
        image = resource_data(self.pe, icons[icon_id])[1]
        self.assertEqual(len(image), size)
        # The image's own header: a bitmap of 32 by 2 * 32 (picture and mask) at 4 bits.
        header_size, bitmap_width, bitmap_height, _, bitmap_bits = struct.unpack_from("<IiiHH", image)
        self.assertEqual((header_size, bitmap_width, bitmap_height, bitmap_bits), (40, 32, 64, 4))

    def test_version_information(self):
        fixed = self.pe.VS_FIXEDFILEINFO[0]
        version = (1 << 16 | 1, 1 << 16 | 3)
        self.assertEqual((fixed.FileVersionMS, fixed.FileVersionLS), version)
        self.assertEqual((fixed.ProductVersionMS, fixed.ProductVersionLS), version)
        self.assertEqual(fixed.FileFlagsMask, 0x3F)
        self.assertEqual(fixed.FileFlags, VS_FF_PRERELEASE)
        self.assertEqual(fixed.FileOS, VOS__WINDOWS32)
        self.assertEqual(fixed.FileType, VFT_APP)

        tables = [table for info in self.pe.FileInfo[0] if info.Key == b"StringFileInfo" for table in info.StringTable]
        self.assertEqual([table.LangID for table in tables], [b"040904E4"])
        strings = {key.decode(): value.decode() for key, value in tables[0].entries.items()}
        expected = version_strings_of_rc()
        self.assertEqual(strings, expected)
        self.assertTrue(expected["CompanyName"])
        for key, value in {"FileDescription": "Varnica Upgrade Utility", "FileVersion": "1.1.1.3",
                           "ProductName": "Varnica", "ProductVersion": "1.0.0.0"}.items():
            self.assertEqual(strings[key], value)
        translations = [var.entry for info in self.pe.FileInfo[0] if info.Key == b"VarFileInfo" for var in info.Var]
        self.assertEqual(translations, [{b"Translation": "0x0409 0x04e4"}])

    def test_manifest_is_the_application_manifest(self):
        """The one a process is created with: RT_MANIFEST number 1."""
        entries = resource_entries(self.pe, pefile.RESOURCE_TYPE["RT_MANIFEST"])
        self.assertEqual([entry.id for entry in entries], [1])
        with open(MANIFEST, "rb") as manifest:
            self.assertEqual(resource_data(self.pe, entries[0])[1], manifest.read())


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
