#!/usr/bin/env python3
"""Packs the skin sources into the zip the program embeds.

The archive holds everything under the resources folder below the prefix
"resources_vantor/", with explicit folder entries, plus the private font: Debian's
Noto Sans CJK SC cut down to the characters the skin's texts use and renamed to the
family the layouts ask for.
"""
import io
import os
import sys
import zipfile
import xml.etree.ElementTree as ET

from fontTools import subset
from fontTools.ttLib import TTCollection

PREFIX = "resources_vantor/"
FAMILY = "Source Han Sans CN"
FONT_ENTRY = "fonts/SourceHanSansCN-Regular.ttf"
SC_FACE = 2  # face order in NotoSansCJK-Regular.ttc: JP, KR, SC, TC, HK, ...


def skin_texts(root):
    chars = set(chr(c) for c in range(0x20, 0x7F))
    chars.update("！：“”‘’…、，。（）")
    for folder, dirs, files in os.walk(root):
        if folder == root:
            dirs[:] = [d for d in dirs if d not in SOURCE_FOLDERS]
        for name in files:
            path = os.path.join(folder, name)
            if name.endswith(".ini"):
                with open(path, encoding="utf-8-sig") as f:
                    chars.update(f.read())
            elif name.endswith(".xml"):
                for el in ET.parse(path).iter():
                    for key in ("text", "prompttext"):
                        chars.update(el.attrib.get(key, ""))
    return "".join(sorted(c for c in chars if c >= " "))


# Quotes the English texts use. The CJK face draws them full width by default; its
# proportional forms (feature "pwid") sit well in Latin text.
LATIN_QUOTES = (0x2018, 0x2019, 0x201C, 0x201D)


def proportional_forms(font):
    gsub = font["GSUB"].table
    mapping = {}
    for record in gsub.FeatureList.FeatureRecord:
        if record.FeatureTag != "pwid":
            continue
        for index in record.Feature.LookupListIndex:
            lookup = gsub.LookupList.Lookup[index]
            for sub in lookup.SubTable:
                sub = sub.ExtSubTable if lookup.LookupType == 7 else sub
                mapping.update(getattr(sub, "mapping", {}))
    return mapping


def use_proportional_quotes(font):
    forms = proportional_forms(font)
    for table in font["cmap"].tables:
        if not table.isUnicode():
            continue
        for cp in LATIN_QUOTES:
            glyph = table.cmap.get(cp)
            if glyph in forms:
                table.cmap[cp] = forms[glyph]


def make_font(ttc_path, text):
    font = TTCollection(ttc_path).fonts[SC_FACE]
    use_proportional_quotes(font)
    options = subset.Options()
    options.name_IDs = ["*"]
    options.name_languages = ["*"]
    options.notdef_outline = True
    sub = subset.Subsetter(options)
    sub.populate(text=text)
    sub.subset(font)
    names = font["name"]
    for record in list(names.names):
        if record.nameID in (1, 3, 4, 16):
            names.setName(FAMILY if record.nameID != 4 else FAMILY + " Regular",
                          record.nameID, record.platformID, record.platEncID, record.langID)
        elif record.nameID == 6:
            names.setName("SourceHanSansCN-Regular", 6, record.platformID, record.platEncID,
                          record.langID)
    out = io.BytesIO()
    font.save(out)
    return out.getvalue()


def add_dirs(zf, seen, rel):
    parts = rel.split("/")[:-1]
    for i in range(1, len(parts) + 1):
        d = "/".join(parts[:i]) + "/"
        if d not in seen:
            seen.add(d)
            zf.writestr(zipfile.ZipInfo(PREFIX + d, date_time=(2020, 1, 1, 0, 0, 0)), b"")


# Kept in the repository next to the skin but not shipped: the sources of its images and
# the viewer's icons, which the program has compiled in.
SOURCE_FOLDERS = {"art", "viewer"}


def main(out_zip, resources, ttc_path):
    entries = {}
    for folder, dirs, files in os.walk(resources):
        if folder == resources:
            dirs[:] = [d for d in dirs if d not in SOURCE_FOLDERS]
        dirs.sort()
        for name in sorted(files):
            path = os.path.join(folder, name)
            rel = os.path.relpath(path, resources).replace(os.sep, "/")
            with open(path, "rb") as f:
                entries[rel] = f.read()
    entries[FONT_ENTRY] = make_font(ttc_path, skin_texts(resources))
    tmp = out_zip + ".tmp"
    with zipfile.ZipFile(tmp, "w", zipfile.ZIP_DEFLATED) as zf:
        zf.writestr(zipfile.ZipInfo(PREFIX, date_time=(2020, 1, 1, 0, 0, 0)), b"")
        seen = set()
        for rel in sorted(entries):
            add_dirs(zf, seen, rel)
            info = zipfile.ZipInfo(PREFIX + rel, date_time=(2020, 1, 1, 0, 0, 0))
            info.compress_type = zipfile.ZIP_DEFLATED
            zf.writestr(info, entries[rel])
    os.replace(tmp, out_zip)


if __name__ == "__main__":
    main(*sys.argv[1:4])
