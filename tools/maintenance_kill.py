#!/usr/bin/env python3
"""Kills the program's table maintenance at random moments and checks what every kill left.

Usage: maintenance_kill.py --qvdb PATH --sql PATH [--kills N] [--calls N] [--seed N] [--keep DIR]
                           [--operations NAME,NAME,...]

Makes a db folder with the program's tables (a call log of --calls calls, a phone book of 40 entries with two
numbers each) through novrix-sql, then --kills times runs one of the program's maintenance operations in a child
process and kills it (SIGKILL) after a random delay within the time the operation takes (the operations take turns;
--operations picks some of them, all by default):

  repair      qvdb repair       (both modules repaired, index rebuild forced)
  optimize    qvdb optimize     (both modules rewritten, no backups kept)
  restructure qvdb log          after the log's index file was removed: the program restructures the table to
                                its schema
  alter       novrix-sql        ALTER TABLE adding or dropping a column of qvnames (the column alternates)

After each kill it checks: qvdb opens both modules (exit 0, no box); the log, names and numbers hold exactly the
committed rows; no intent record (".XCH") and no backup-only table is left; nothing is left in the current folder
the processes run in (each runs in a folder of the harness's own, with TMPDIR another one whose leftovers, the
temporary tables of killed processes, are counted); the independent checker
(novrix_check.py beside this script) passes every data and index file. Prints one line per failed check and a
summary "kills K (repair a, optimize b, ...), finished F, failures X"; exits 1 when any check failed.
"""
import argparse
import contextlib
import io
import os
import random
import shutil
import signal
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import novrix_check  # noqa: E402  (the independent checker beside this script)

OPERATIONS = ("repair", "optimize", "restructure", "alter")
TABLES = ("qvlog", "qvnames", "qvnumbers")
ROWS_SQL = {
    "qvlog": "SELECT date, name, number, rings, call_params FROM qvlog ORDER BY date",
    "qvnames": "SELECT record_num, name, priority FROM qvnames ORDER BY record_num",
    "qvnumbers": "SELECT record_num, phone_num, location FROM qvnumbers ORDER BY phone_num",
}


# Every process runs in a current folder and with a temporary folder of the harness's own, so that what a kill
# leaves outside the db folder is seen.
PLACES = {}


def run(command, timeout=600):
    return subprocess.run(command, capture_output=True, text=True, errors="replace", timeout=timeout, **PLACES)


class Harness:
    def __init__(self, args):
        self.qvdb = os.path.abspath(args.qvdb)
        self.sql = os.path.abspath(args.sql)
        self.folder = args.keep or tempfile.mkdtemp(prefix="qv-kill-")
        self.db = os.path.join(self.folder, "db")
        self.cwd = os.path.join(self.folder, "cwd")
        self.tmp = os.path.join(self.folder, "tmp")
        for folder in (self.cwd, self.tmp):
            os.makedirs(folder, exist_ok=True)
        PLACES.update(cwd=self.cwd, env=dict(os.environ, TMPDIR=self.tmp))
        self.random = random.Random(args.seed)
        self.failures = []
        self.durations = {}
        self.altered = False

    def sql_text(self, text):
        return subprocess.run([self.sql, self.db], input=text, capture_output=True, text=True, errors="replace",
                              timeout=600, **PLACES).stdout

    def seed(self, calls):
        os.makedirs(self.db, exist_ok=True)
        if run([self.qvdb, "--db", self.db, "--create", "log"]).returncode != 0:
            sys.exit("qvdb could not make the tables")
        lines = []
        for i in range(calls):
            day, minute = divmod(i, 1440)
            stamp = "2004-%02d-%02d %02d:%02d:00" % (1 + day // 28 % 12, 1 + day % 28, minute // 60, minute % 60)
            lines.append("INSERT INTO qvlog VALUES ('%s', 'CALLER %d', '555%07d', %d, 0);"
                         % (stamp, i % 97, i % 1000, i % 7))
        for entry in range(40):
            lines.append("INSERT INTO qvnames (name, priority) VALUES ('Entry %d', 'N');" % entry)
            for k in range(2):
                lines.append("INSERT INTO qvnumbers VALUES (%d, '9%06d', 'Loc');" % (entry + 1, entry * 2 + k))
        out = self.sql_text("\n".join(lines))
        if " E" in out or out.startswith("E") or "\nX" in out:
            sys.exit("seeding failed:\n" + out[:2000])
        self.expected = {table: self.rows(table) for table in TABLES}
        if len(self.expected["qvlog"]) != calls:
            sys.exit("seeding gave %d calls" % len(self.expected["qvlog"]))

    def rows(self, table):
        return [line for line in self.sql_text(ROWS_SQL[table]).splitlines() if line.startswith("row ")]

    def command(self, operation):
        if operation == "repair":
            return [self.qvdb, "--db", self.db, "repair"]
        if operation == "optimize":
            return [self.qvdb, "--db", self.db, "optimize"]
        if operation == "restructure":
            index = os.path.join(self.db, "qvlog.IDX")
            if os.path.exists(index):
                os.remove(index)
            return [self.qvdb, "--db", self.db, "log", "--range", "4"]
        return None

    def start(self, operation):
        if operation == "alter":
            statement = ("ALTER TABLE qvnames DROP extra" if self.altered else
                         "ALTER TABLE qvnames ADD extra INTEGER")
            return subprocess.Popen([self.sql, self.db], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                    stderr=subprocess.PIPE, text=True, **PLACES), statement
        return subprocess.Popen(self.command(operation), stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                text=True, **PLACES), None

    def measure(self, operation):
        began = time.monotonic()
        process, statement = self.start(operation)
        process.communicate(statement, timeout=600)
        self.after_finish(operation)
        return time.monotonic() - began

    def after_finish(self, operation):
        if operation == "alter":
            self.altered = "extra" in self.sql_text("SELECT * FROM qvnames TOP 1").split("\n", 1)[0]

    def kill_once(self, number, operation):
        delay = self.random.uniform(0.0, self.durations[operation] * 1.1)
        process, statement = self.start(operation)
        if statement is not None:
            process.stdin.write(statement)
            process.stdin.close()
        try:
            process.wait(timeout=delay)
            finished = True
        except subprocess.TimeoutExpired:
            process.send_signal(signal.SIGKILL)
            process.wait()
            finished = False
        for stream in (process.stdout, process.stderr):
            stream.close()
        self.check(number, operation)
        self.after_finish(operation)
        return finished

    def fail(self, number, operation, text):
        self.failures.append("kill %d (%s): %s" % (number, operation, text))
        print(self.failures[-1], flush=True)

    def check(self, number, operation):
        opened = run([self.qvdb, "--db", self.db, "log", "--range", "4"])
        if opened.returncode != 0 or "box " in opened.stderr:
            self.fail(number, operation, "qvdb exit %d %s" % (opened.returncode, opened.stderr.strip()[:300]))
        for table in TABLES:
            rows = self.rows(table)
            if rows != self.expected[table]:
                self.fail(number, operation, "%s holds %d rows, %d committed" % (table, len(rows),
                                                                               len(self.expected[table])))
        names = os.listdir(self.db)
        for name in names:
            upper = name.upper()
            if upper.endswith(".XCH"):
                self.fail(number, operation, "intent record left: " + name)
            base = upper.rsplit(".", 1)[0]
            if upper.endswith((".DBK", ".DUP")) and base + ".DAT" not in {n.upper() for n in names}:
                self.fail(number, operation, "backup without its table: " + name)
        for name in os.listdir(self.cwd):
            self.fail(number, operation, "file left in the current folder: " + name)
            os.remove(os.path.join(self.cwd, name))
        # The checker in this process (a new interpreter costs seconds on a loaded machine), one pass per file as
        # separate runs would make: a file it cannot take apart fails its own check and every other file is still
        # checked.
        for table in TABLES:
            for extension in (".DAT", ".IDX"):
                report = io.StringIO()
                with contextlib.redirect_stdout(report):
                    try:
                        status = novrix_check.check_file(os.path.join(self.db, table + extension))
                    except Exception as failure:
                        print("error: the checker failed: %r" % failure)
                        status = 1
                if status != 0:
                    self.fail(number, operation, "checker on %s: %s" % (table + extension,
                                                                      report.getvalue().strip()[-300:]))

    def work_files(self):
        return [n for n in os.listdir(self.db) if n.upper().endswith(".DAT") and n.split(".")[0].isdigit()]

    def temporary_files(self):
        return sum(len(files) for _, _, files in os.walk(self.tmp))


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--qvdb", required=True)
    parser.add_argument("--sql", required=True)
    parser.add_argument("--kills", type=int, default=200)
    parser.add_argument("--calls", type=int, default=3000)
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--keep", help="work in this folder and keep it")
    parser.add_argument("--operations", default=",".join(OPERATIONS),
                        help="the operations killed, comma-separated (default: all)")
    args = parser.parse_args()
    operations = tuple(name for name in args.operations.split(",") if name)
    unknown = [name for name in operations if name not in OPERATIONS]
    if unknown or not operations:
        parser.error("unknown operation: %s" % ", ".join(unknown or ["(none)"]))
    harness = Harness(args)
    try:
        harness.seed(args.calls)
        for operation in operations:
            harness.durations[operation] = max(harness.measure(operation), 0.05)
        harness.check(0, "unkilled")
        counts = {operation: 0 for operation in operations}
        finished = 0
        for number in range(1, args.kills + 1):
            operation = operations[(number - 1) % len(operations)]
            counts[operation] += 1
            finished += harness.kill_once(number, operation)
        print("kills %d (%s), finished before the kill %d, work tables left %d, temporary files left %d, "
              "failures %d" % (args.kills, ", ".join("%s %d" % item for item in counts.items()), finished,
                               len(harness.work_files()), harness.temporary_files(), len(harness.failures)))
        print("durations " + ", ".join("%s %.2fs" % item for item in harness.durations.items()))
    finally:
        if not args.keep:
            shutil.rmtree(harness.folder, ignore_errors=True)
    return 1 if harness.failures else 0


if __name__ == "__main__":
    sys.exit(main())
