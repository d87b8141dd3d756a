#!/usr/bin/env python3
"""Reads what the data grid exported (an HTML page, a BIFF4 worksheet) with readers that are not ours.

Usage: grid_export_check.py --help
       grid_export_check.py html FILE [--expect TSV]
       grid_export_check.py xls FILE [--expect TSV]
       grid_export_check.py calc FILE.xls...

html FILE      parses FILE with html5lib (the HTML parsing algorithm browsers follow), decoding its bytes as
               windows-1252, and prints the rows of the grid's table (the innermost table of the page, the one
               holding no other table) one line a row, the cell texts separated by tabs; a cell holding only
               "&nbsp;" prints as empty. Also prints to standard error how many <script> elements the page has.
xls FILE       opens the worksheet with xlrd (its texts decoded as windows-1252: the file names no code page) and
               prints its cells row by row, tab-separated: texts as they are, numbers without a fraction as
               integers, other numbers in the shortest form that reads back, empty cells empty. A footer formula
               prints the result stored with it (0: the file leaves the working out to the reader).
--expect TSV   compares the rows with the lines of TSV (windows-1252, one row a line, cells separated by tabs) and
               exits 1 on the first difference, naming the row; a page must hold no <script> element either.
calc FILE...   converts the worksheets to CSV with LibreOffice (soffice --headless, one run for all, a user
               profile of its own in a temporary folder), which works the footer formulas out, and compares each
               with FILE's name with ".xls" replaced by ".calc.tsv" (same layout as for --expect; numbers compare
               as numbers, to 1e-9 relative). Exits 77 when soffice is not installed (the test is skipped).

Exits 0 when the file was read (and matched), 1 on a difference, 2 on a usage or reading error. Needs Debian's
python3-html5lib and python3-xlrd; calc needs libreoffice-calc-nogui.
"""
import csv
import os
import shutil
import subprocess
import sys
import tempfile

NBSP = "\u00a0"
SKIPPED = 77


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


def read_expected(path):
    with open(path, "rb") as expected_file:
        lines = expected_file.read().decode("windows-1252", errors="replace").split("\n")
    if lines and lines[-1] == "":
        lines.pop()
    return [line.rstrip("\r").split("\t") for line in lines]


def same_cell(got, want, numeric):
    if got == want:
        return True
    if not numeric:
        return False
    try:
        a, b = float(got), float(want)
    except ValueError:
        return False
    return abs(a - b) <= 1e-9 * max(1.0, abs(a), abs(b))


def compare(rows, wanted, what, numeric=False):
    width = max([len(row) for row in rows + wanted] or [0])
    for number, (got, want) in enumerate(zip(rows, wanted), 1):
        got = got + [""] * (width - len(got))
        want = want + [""] * (width - len(want))
        if not all(same_cell(g, w, numeric) for g, w in zip(got, want)):
            print("row %d differs: %s %r, grid %r" % (number, what, got, want))
            return 1
    if len(rows) != len(wanted):
        print("the %s has %d rows, the grid %d" % (what, len(rows), len(wanted)))
        return 1
    return 0


def number_text(value):
    if value == int(value) and abs(value) < 1e15:
        return str(int(value))
    return repr(value)


def check_html(path, expected):
    try:
        import html5lib
    except ImportError:
        print("grid_export_check: html5lib is missing (Debian package python3-html5lib)", file=sys.stderr)
        return 2
    with open(path, "rb") as page:
        document = html5lib.parse(page.read().decode("windows-1252", errors="replace"))
    rows = table_rows(document)
    if rows is None:
        print("grid_export_check: %s holds no table" % path, file=sys.stderr)
        return 1
    scripts = sum(1 for element in document.iter() if local_name(element) == "script")
    for row in rows:
        print("\t".join(row))
    print("script elements: %d" % scripts, file=sys.stderr)
    if expected is None:
        return 0
    if scripts:
        print("page holds %d script element(s)" % scripts)
        return 1
    return compare(rows, read_expected(expected), "page")


def check_xls(path, expected):
    try:
        import xlrd
    except ImportError:
        print("grid_export_check: xlrd is missing (Debian package python3-xlrd)", file=sys.stderr)
        return 2
    try:
        book = xlrd.open_workbook(path, encoding_override="cp1252")
    except xlrd.XLRDError as error:
        print("grid_export_check: %s: %s" % (path, error), file=sys.stderr)
        return 1
    sheet = book.sheet_by_index(0)
    rows = []
    for r in range(sheet.nrows):
        row = []
        for c in range(sheet.ncols):
            value = sheet.cell_value(r, c)
            row.append(number_text(value) if isinstance(value, float) else str(value))
        rows.append(row)
    for row in rows:
        print("\t".join(row))
    return 0 if expected is None else compare(rows, read_expected(expected), "worksheet")


def check_calc(paths):
    office = shutil.which("soffice")
    if office is None:
        print("grid_export_check: soffice is not installed: the worksheets were not recalculated", file=sys.stderr)
        return SKIPPED
    with tempfile.TemporaryDirectory() as folder:
        profile = "file://" + os.path.join(folder, "profile")
        out = os.path.join(folder, "out")
        converted = subprocess.run([office, "--headless", "-env:UserInstallation=" + profile, "--convert-to",
                                    "csv:Text - txt - csv (StarCalc):44,34,76", "--outdir", out] + paths,
                                   stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, timeout=300)
        status = 0
        for path in paths:
            name = os.path.splitext(os.path.basename(path))[0]
            csv_path = os.path.join(out, name + ".csv")
            if not os.path.exists(csv_path):
                print("%s: not converted: %s" % (path, converted.stdout.strip()[-500:]))
                status = 1
                continue
            with open(csv_path, newline="", encoding="utf-8") as table:
                rows = [row for row in csv.reader(table)]
            expected = os.path.splitext(path)[0] + ".calc.tsv"
            if compare(rows, read_expected(expected), name + " as recalculated", numeric=True):
                status = 1
        return status


def main(argv):
    if len(argv) >= 2 and argv[1] in ("-h", "--help"):
        print(__doc__)
        return 0
    if len(argv) >= 3 and argv[1] == "calc":
        return check_calc(argv[2:])
    if len(argv) not in (3, 5) or argv[1] not in ("html", "xls") or (len(argv) == 5 and argv[3] != "--expect"):
        return usage("expected: html FILE [--expect TSV], xls FILE [--expect TSV] or calc FILE...")
    expected = argv[4] if len(argv) == 5 else None
    try:
        return (check_html if argv[1] == "html" else check_xls)(argv[2], expected)
    except OSError as error:
        print("grid_export_check: %s: %s" % (error.filename, error.strerror), file=sys.stderr)
        return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
