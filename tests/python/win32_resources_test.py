"""The resources of the Windows build's two programs, read from the built .exe files with pefile
(Debian's python3-pefile): each embeds a manifest (RT_MANIFEST 1) that asks for long paths and
names Windows 7 to 11, the window's also for Common Controls 6 and per-monitor DPI awareness
(V2, then V1); each carries a version resource that names Quillmor, the program's file and the
version that the program itself prints (quillmor-cli --version).

Usage: win32_resources_test.py BUILD_DIR QUILLMOR_CLI
QUILLMOR_CLI runs the Windows build's quillmor-cli.exe (under Wine).
"""
import os
import subprocess
import sys
import unittest
import xml.etree.ElementTree as ElementTree

import pefile

BUILD, CLI = sys.argv[1:3]
ASM_V1 = "{urn:schemas-microsoft-com:asm.v1}"
ASM_V3 = "{urn:schemas-microsoft-com:asm.v3}"
COMPATIBILITY = "{urn:schemas-microsoft-com:compatibility.v1}"
SETTINGS_2005 = "{http://schemas.microsoft.com/SMI/2005/WindowsSettings}"
SETTINGS_2016 = "{http://schemas.microsoft.com/SMI/2016/WindowsSettings}"
SYSTEMS = {
    "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}": "Windows 10 and 11",
    "{1f676c76-80e1-4239-95bb-83d0f6d0da78}": "Windows 8.1",
    "{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}": "Windows 8",
    "{35138b9a-5d96-4fbd-8e2d-a2440225f93a}": "Windows 7",
}


def program(name):
    return pefile.PE(os.path.join(BUILD, "src", name))


def resources(pe, kind):
    """The resources of one type: {id or name: bytes}."""
    found = {}
    for entry in pe.DIRECTORY_ENTRY_RESOURCE.entries:
        if entry.id != kind:
            continue
        for item in entry.directory.entries:
            key = item.id if item.name is None else str(item.name)
            for language in item.directory.entries:
                data = language.data.struct
                found[key] = pe.get_data(data.OffsetToData, data.Size)
    return found


def manifest(pe):
    manifests = resources(pe, pefile.RESOURCE_TYPE["RT_MANIFEST"])
    # 1: the manifest the loader reads when the program starts.
    assert list(manifests) == [1], manifests.keys()
    return ElementTree.fromstring(manifests[1])


def the_version():
    printed = subprocess.run([CLI, "--version"], capture_output=True, check=True, timeout=120)
    name, version = printed.stdout.decode().splitlines()[0].split()
    assert name == "quillmor-cli", printed
    return version


class Resources(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.version = the_version()
        print("the version quillmor-cli.exe prints: " + cls.version)

    def check_common_manifest(self, root, identity):
        self.assertEqual(root.tag, ASM_V1 + "assembly")
        self.assertEqual(root.get("manifestVersion"), "1.0")
        name = root.find(ASM_V1 + "assemblyIdentity")
        self.assertEqual(name.get("name"), identity)
        self.assertEqual(name.get("version"), self.version + ".0")
        level = root.find("%strustInfo/%ssecurity/%srequestedPrivileges/%srequestedExecutionLevel"
                          % ((ASM_V3,) * 4))
        self.assertEqual(level.get("level"), "asInvoker")
        systems = [s.get("Id") for s in root.iterfind(
            "%scompatibility/%sapplication/%ssupportedOS" % ((COMPATIBILITY,) * 3))]
        self.assertEqual(sorted(systems), sorted(SYSTEMS))
        settings = root.find("%sapplication/%swindowsSettings" % (ASM_V3, ASM_V3))
        self.assertEqual(settings.findtext(SETTINGS_2016 + "longPathAware").strip(), "true")
        return settings

    def check_version(self, pe, file_name, description):
        fixed = pe.VS_FIXEDFILEINFO[0]
        major, minor, patch = (int(n) for n in self.version.split("."))
        for ms, ls in ((fixed.FileVersionMS, fixed.FileVersionLS),
                       (fixed.ProductVersionMS, fixed.ProductVersionLS)):
            self.assertEqual((ms >> 16, ms & 0xFFFF, ls >> 16, ls & 0xFFFF),
                             (major, minor, patch, 0))
        texts = {}
        for info in pe.FileInfo[0]:
            if info.Key == b"StringFileInfo":
                for table in info.StringTable:
                    # US English, Unicode: what Explorer reads where nothing else is.
                    self.assertEqual(table.LangID, b"040904B0")
                    texts.update({k.decode(): v.decode() for k, v in table.entries.items()})
        print("%s: %s" % (file_name, texts))
        self.assertEqual(texts["ProductName"], "Quillmor")
        self.assertEqual(texts["FileVersion"], self.version)
        self.assertEqual(texts["ProductVersion"], self.version)
        self.assertEqual(texts["OriginalFilename"], file_name)
        self.assertEqual(texts["InternalName"], file_name.removesuffix(".exe"))
        self.assertEqual(texts["FileDescription"], description)
        self.assertIn("Brevant", texts["LegalCopyright"])

    def test_the_window(self):
        pe = program("quillmor.exe")
        root = manifest(pe)
        settings = self.check_common_manifest(root, "Brevant.Quillmor.Window")
        # Per-monitor V2 first; Windows 10 before 1703 takes the next, and older systems
        # dpiAware's "true" (with "/pm", per monitor on 8.1).
        self.assertEqual([a.strip() for a in
                          settings.findtext(SETTINGS_2016 + "dpiAwareness").split(",")],
                         ["PerMonitorV2", "PerMonitor"])
        self.assertEqual(settings.findtext(SETTINGS_2005 + "dpiAware").strip(), "true/pm")
        controls = [d.find(ASM_V1 + "assemblyIdentity") for d in root.iterfind(
            "%sdependency/%sdependentAssembly" % (ASM_V1, ASM_V1))]
        self.assertEqual([(c.get("name"), c.get("version"), c.get("publicKeyToken"))
                          for c in controls],
                         [("Microsoft.Windows.Common-Controls", "6.0.0.0", "6595b64144ccf1df")])
        self.check_version(pe, "quillmor.exe",
                           "Quillmor: mail exported as CSV into a Unix mailbox")
        # The window's icon, which the window class loads by name.
        self.assertIn("QUILLMOR", resources(pe, pefile.RESOURCE_TYPE["RT_GROUP_ICON"]))

    def test_the_command_line(self):
        pe = program("quillmor-cli.exe")
        root = manifest(pe)
        settings = self.check_common_manifest(root, "Brevant.Quillmor.CommandLine")
        # A console program draws nothing: no DPI awareness, no controls.
        self.assertIsNone(settings.find(SETTINGS_2016 + "dpiAwareness"))
        self.assertIsNone(root.find(ASM_V1 + "dependency"))
        self.check_version(pe, "quillmor-cli.exe",
                           "Quillmor command line: mail exported as CSV into a Unix mailbox")


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0], "-v"])
