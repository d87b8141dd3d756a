#!/usr/bin/env python3
"""Reads a page the data grid exported as HTML the way a browser's parser does and prints its table.

Usage: grid_export_check.py --help
       grid_export_check.py html FILE [--expect TSV]

html FILE      parses FILE with html5lib (the HTML parsing algorithm browsers follow), decoding its bytes as
               windows-1252, and prints the rows of the grid's table (the innermost table of the page, the one
               holding no other table) one line a row, the cell texts separated by tabs; a cell holding only
               "&nbsp;" prints as empty. Also prints to standard error how many <script> elements the page has.
--expect TSV   compares the rows with the lines of TSV (windows-1252, one row a line, cells separated by tabs) and
               exits 1 on the first difference, naming the row; the page must hold no <script> element either.

Exits 0 when the page was read (and matched), 1 on a difference, 2 on a usage or reading error. Needs Debian's
python3-html5lib.
"""
import sys

NBSP = "\u00a0"


def usage(message=None):
    if message:
        print("grid_export_check: " + message, file=sys.stderr)
    print(__doc__.split("\n\n")[1], file=sys.stderr)
    return 2


def local_name(element):
    tag = element.tag
    return tag.rsplit("}", 1)[-1] if isinstance(tag, str) else ""


def cell_text(cell):
    text = "".join(cell.itertext())
    return "" if text == NBSP else text


def table_rows(document):
    tables = [element for element in document.iter() if local_name(element) == "table"]
    innermost = [table for table in tables
                 if not any(local_name(inner) == "table" for inner in table.iter() if inner is not table)]
    if not innermost:
        return None
    table = innermost[0]
    rows = []
    for row in table.iter():
        if local_name(row) != "tr":
            continue
        rows.append([cell_text(cell) for cell in row if local_name(cell) in ("td", "th")])
    return rows


def main(argv):
    if len(argv) >= 2 and argv[1] in ("-h", "--help"):
        print(__doc__)
        return 0
    if len(argv) not in (3, 5) or argv[1] != "html" or (len(argv) == 5 and argv[3] != "--expect"):
        return usage("expected: html FILE [--expect TSV]")
    try:
        import html5lib
    except ImportError:
        print("grid_export_check: html5lib is missing (Debian package python3-html5lib)", file=sys.stderr)
        return 2
    try:
        with open(argv[2], "rb") as page:
            document = html5lib.parse(page.read().decode("windows-1252", errors="replace"))
    except OSError as error:
        print("grid_export_check: %s: %s" % (argv[2], error.strerror), file=sys.stderr)
        return 2
    rows = table_rows(document)
    if rows is None:
        print("grid_export_check: %s holds no table" % argv[2], file=sys.stderr)
        return 1
    scripts = sum(1 for element in document.iter() if local_name(element) == "script")
    for row in rows:
        print("\t".join(row))
    print("script elements: %d" % scripts, file=sys.stderr)
    if len(argv) == 3:
        return 0
    try:
        with open(argv[4], "rb") as expected_file:
            expected = expected_file.read().decode("windows-1252", errors="replace").split("\n")
    except OSError as error:
        print("grid_export_check: %s: %s" % (argv[4], error.strerror), file=sys.stderr)
        return 2
    if expected and expected[-1] == "":
        expected.pop()
    wanted = [line.rstrip("\r").split("\t") for line in expected]
    if scripts:
        print("page holds %d script element(s)" % scripts)
        return 1
    for number, (got, want) in enumerate(zip(rows, wanted), 1):
        if got != want:
            print("row %d differs: page %r, grid %r" % (number, got, want))
            return 1
    if len(rows) != len(wanted):
        print("the page has %d rows, the grid %d" % (len(rows), len(wanted)))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
