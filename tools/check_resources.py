#!/usr/bin/env python3
"""Checks the built executable as Windows will see it: the manifest resource
(type 24, id 1, language 1033) says exactly what res/remover.manifest says
and asks for administrator rights; the icon group (id 2, language 1033) holds
the eleven 32-bit images with the 256-pixel one as PNG; there is no version
resource; and only Windows system DLLs are imported.

    check_resources.py ZAMProxyManagerRemover.exe res/remover.manifest
"""
import struct
import sys
import xml.etree.ElementTree as ET

import pefile

RT_ICON, RT_GROUP_ICON, RT_VERSION, RT_MANIFEST = 3, 14, 16, 24
LANG_EN_US = 1033
SIZES = [256, 192, 128, 96, 64, 48, 40, 32, 24, 20, 16]
SYSTEM_DLLS = {"kernel32.dll", "advapi32.dll", "shell32.dll", "user32.dll", "msvcrt.dll", "ntdll.dll"}

failures = []


def check(ok, what):
    print(("ok    " if ok else "FAIL  ") + what)
    if not ok:
        failures.append(what)


def resources(pe):
    """{(type, id, lang): bytes}"""
    found = {}
    for rtype in pe.DIRECTORY_ENTRY_RESOURCE.entries:
        for rid in rtype.directory.entries:
            for lang in rid.directory.entries:
                d = lang.data.struct
                found[(rtype.id, rid.id, lang.id)] = pe.get_data(d.OffsetToData, d.Size)
    return found


def canonical(element):
    """Tag, attributes and children, order kept; white space between elements dropped."""
    return (element.tag, sorted(element.attrib.items()), (element.text or "").strip(),
            [canonical(child) for child in element])


def check_manifest(res, expected_path):
    data = res.get((RT_MANIFEST, 1, LANG_EN_US))
    check(data is not None, "manifest resource type 24, id 1, language 1033")
    if data is None:
        return
    check([k for k in res if k[0] == RT_MANIFEST] == [(RT_MANIFEST, 1, LANG_EN_US)], "exactly one manifest")
    check(data.startswith(b'<?xml version="1.0" encoding="UTF-8" standalone="yes"?>'),
          "XML declaration: version 1.0, UTF-8, standalone")
    root = ET.fromstring(data)
    check(canonical(root) == canonical(ET.parse(expected_path).getroot()), "manifest content as in the source")
    v1, v2, v3 = "urn:schemas-microsoft-com:asm.v1", "urn:schemas-microsoft-com:asm.v2", "urn:schemas-microsoft-com:asm.v3"
    check(root.tag == "{%s}assembly" % v1 and root.get("manifestVersion") == "1.0", "assembly element")
    ident = root.find("{%s}assemblyIdentity" % v1)
    check(ident is not None and ident.attrib == {"version": "1.0.0.0", "processorArchitecture": "*",
                                                  "name": "ZAMProxyManagerRemover", "type": "win32"},
          "assemblyIdentity")
    level = root.find("{%s}trustInfo/{%s}security/{%s}requestedPrivileges/{%s}requestedExecutionLevel" % (v2, v2, v3, v3))
    check(level is not None and level.attrib == {"level": "requireAdministrator", "uiAccess": "false"},
          "requestedExecutionLevel requireAdministrator, uiAccess false")
    check(len(list(root)) == 2, "nothing else declared (no compatibility, DPI or long-path settings)")


def check_icon(res):
    group = res.get((RT_GROUP_ICON, 2, LANG_EN_US))
    check(group is not None, "icon group id 2, language 1033")
    if group is None:
        return
    _, kind, count = struct.unpack_from("<HHH", group)
    check(kind == 1 and count == len(SIZES), "icon group of %d images" % len(SIZES))
    sizes = []
    for i in range(count):
        w, h, _, _, planes, bits, size, image_id = struct.unpack_from("<BBBBHHIH", group, 6 + 14 * i)
        w, h = w or 256, h or 256
        sizes.append(w)
        image = res.get((RT_ICON, image_id, LANG_EN_US))
        check(image is not None and len(image) == size, "image %d present (%dx%d)" % (image_id, w, h))
        if image is None:
            continue
        check(w == h and bits == 32, "%dx%d is square, 32-bit" % (w, h))
        if w == 256:
            check(image.startswith(b"\x89PNG\r\n\x1a\n"), "256 image stored as PNG")
            pw, ph, depth, colour = struct.unpack_from(">IIBB", image, 16)
            check((pw, ph, depth, colour) == (256, 256, 8, 6), "PNG is 256x256 RGBA")
        else:
            hsize, bw, bh, _, bbits = struct.unpack_from("<IiiHH", image)
            check(hsize == 40 and bw == w and bh == 2 * w and bbits == 32, "%d image is a 32-bit bitmap" % w)
            alpha = image[40 + 3:40 + 4 * w * w:4]
            check(any(a not in (0, 255) for a in alpha) or w <= 20, "%d image has soft alpha" % w)
    check(sizes == SIZES, "sizes %s" % SIZES)


def main(exe, manifest):
    pe = pefile.PE(exe)
    check(pe.FILE_HEADER.Machine == 0x8664, "x86-64 executable")
    check(pe.OPTIONAL_HEADER.Subsystem == 3, "console subsystem")
    res = resources(pe)
    check_manifest(res, manifest)
    check_icon(res)
    check(not any(k[0] == RT_VERSION for k in res), "no version resource")
    imports = {e.dll.decode().lower() for e in pe.DIRECTORY_ENTRY_IMPORT}
    check(imports <= SYSTEM_DLLS, "imports only system DLLs: %s" % sorted(imports))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1], sys.argv[2]))
