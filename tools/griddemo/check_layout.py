#!/usr/bin/python3
"""griddemo --layout read back by Python's configparser: a header click and a column drag saved into a settings
file that already holds another section, and the next run starting with that order and sort."""
import argparse
import configparser
import os
import subprocess
import sys
import tempfile

PREFIX = "CallLogFrame_QVGrid"
KEYS = ["visible", "index", "groupindex", "width", "sorted"]


def run(griddemo, *args):
    result = subprocess.run([griddemo, "--headless", "--calls", "50", "--all", *args], capture_output=True,
                            text=True, check=False)
    if result.returncode != 0:
        sys.exit(f"griddemo {' '.join(args)} exited with {result.returncode}:\n{result.stderr}")
    return result.stdout


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--griddemo", required=True)
    griddemo = parser.parse_args().griddemo
    with tempfile.TemporaryDirectory() as folder:
        path = os.path.join(folder, "x.ini")
        with open(path, "w", encoding="ascii") as f:
            f.write("[Settings]\r\nPort=COM2\r\n")
        # NAME's header clicked (ascending), then dragged behind NUMBER.
        run(griddemo, "--layout", path, "--keys", "CLICK 30,8 DRAG 40,8 200,8")

        ini = configparser.ConfigParser(interpolation=None)
        with open(path, encoding="ascii") as f:
            ini.read_file(f)
        columns = [s for s in ini.sections() if s.startswith(PREFIX + "\\")]
        problems = []
        if ini.sections()[:2] != ["Settings", PREFIX] or ini["Settings"].get("Port") != "COM2":
            problems.append(f"sections {ini.sections()}")
        if dict(ini[PREFIX]) != {"showgrouppanel": "0"}:
            problems.append(f"[{PREFIX}] {dict(ini[PREFIX])}")
        if len(columns) != 4:
            problems.append(f"column sections {columns}")
        values = {}
        for section in columns:
            if list(ini[section].keys()) != KEYS:
                problems.append(f"[{section}] keys {list(ini[section].keys())}")
            values[section] = {key: ini[section].getint(key) for key in KEYS}
        by_index = sorted(values.items(), key=lambda item: item[1]["index"])
        if [v["index"] for _, v in by_index] != [0, 1, 2, 3]:
            problems.append(f"indexes {[v['index'] for _, v in by_index]}")
        # The columns were built NAME, NUMBER, DATE, RINGS (QVGridColumn1..4).
        order = [section.split("\\")[1] for section, _ in by_index]
        if order != ["QVGridColumn2", "QVGridColumn1", "QVGridColumn3", "QVGridColumn4"]:
            problems.append(f"order {order}")
        marks = {section.split("\\")[1]: v["sorted"] for section, v in values.items()}
        if marks != {"QVGridColumn1": 2, "QVGridColumn2": 0, "QVGridColumn3": 0, "QVGridColumn4": 0}:
            problems.append(f"sort marks {marks}")
        if any(v["visible"] != 1 or v["groupindex"] != -1 or v["width"] <= 0 for v in values.values()):
            problems.append(f"values {values}")

        # The next run starts with that order and sort.
        headers = [line for line in run(griddemo, "--layout", path, "--dump").splitlines()
                   if line.startswith("header ")]
        if len(headers) != 4 or '"NUMBER"' not in headers[0] or not headers[1].endswith('"NAME" sort=up'):
            problems.append(f"second run's header {headers}")
    if problems:
        sys.exit("\n".join(problems))
    print("layout read back")


if __name__ == "__main__":
    main()
