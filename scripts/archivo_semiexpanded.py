"""Cuts Archivo SemiExpanded Medium (width 112.5, weight 500) out of the
variable Archivo that is published as one woff2 file per character subset.

    archivo_semiexpanded.py OUT.ttf SUBSET.woff2...

Each subset is pinned to the one instance, then the static subsets are merged
into one TrueType file. The result carries its own names and width/weight
classes so that a font reader sees "Archivo SemiExpanded" / "Medium", and no
timestamp of the run, so the same input always gives the same bytes.
Needs Debian's python3-fonttools and python3-brotli.
"""

import io
import os
import sys
import tempfile

from fontTools.merge import Merger
from fontTools.ttLib import TTFont
from fontTools.varLib import instancer

WIDTH = 112.5
WEIGHT = 500
FAMILY = "Archivo SemiExpanded"
STYLE = "Medium"
# OS/2 width class 6 is "Semi-expanded (112.5%)".
WIDTH_CLASS = 6


def pinned(path, workdir, index):
    font = TTFont(path, recalcTimestamp=False)
    font.flavor = None
    static = instancer.instantiateVariableFont(font, {"wght": WEIGHT, "wdth": WIDTH})
    out = os.path.join(workdir, f"part{index}.ttf")
    static.save(out)
    return out


def name_it(font):
    name = font["name"]
    # Only the Windows-platform English names are read by FreeType and
    # fontconfig; drop the rest (and the variable font's leftovers) so no
    # stale name survives.
    name.names = [r for r in name.names if r.nameID not in (1, 2, 3, 4, 6, 16, 17, 25)]
    full = f"{FAMILY} {STYLE}"
    postscript = f"{FAMILY.replace(' ', '')}-{STYLE}"
    for name_id, text in ((1, full), (2, "Regular"), (3, f"{postscript};static"), (4, full),
                          (6, postscript), (16, FAMILY), (17, STYLE)):
        name.setName(text, name_id, 3, 1, 0x409)
    os2 = font["OS/2"]
    os2.usWeightClass = WEIGHT
    os2.usWidthClass = WIDTH_CLASS
    # Regular bit only: the face is neither bold nor italic.
    os2.fsSelection = (os2.fsSelection & ~0b1100001) | 0b1000000
    font["head"].macStyle = 0


def main(argv):
    if len(argv) < 3:
        sys.stderr.write(__doc__)
        return 2
    out, sources = argv[1], argv[2:]
    with tempfile.TemporaryDirectory() as workdir:
        parts = [pinned(src, workdir, i) for i, src in enumerate(sources)]
        merger = Merger()
        font = merger.merge(parts) if len(parts) > 1 else TTFont(parts[0])
        font.recalcTimestamp = False
        # The tools stamp the time of the run; the source's own date keeps the
        # output the same from run to run.
        source_head = TTFont(sources[0], lazy=True)["head"]
        font["head"].created = source_head.created
        font["head"].modified = source_head.modified
        name_it(font)
        buf = io.BytesIO()
        font.save(buf)
    with open(out, "wb") as f:
        f.write(buf.getvalue())
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
