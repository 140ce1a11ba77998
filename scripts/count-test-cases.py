#!/usr/bin/env python3
"""Counts the GoogleTest cases that ran, from the XML files the test programs
wrote (one per ctest test; ctest runs the cases of a suite in one process, so
its own count is of processes, not cases).
   scripts/count-test-cases.py RESULTS_DIR"""
import pathlib
import sys
import xml.etree.ElementTree as ElementTree


def main(results):
    ran = failed = skipped = files = 0
    for path in sorted(pathlib.Path(results).glob("*.xml")):
        try:
            root = ElementTree.parse(path).getroot()
        except ElementTree.ParseError as error:
            print(f"{path}: not readable ({error}): a test program ended before it wrote it")
            continue
        files += 1
        for case in root.iter("testcase"):
            if case.get("status") != "run":
                continue
            ran += 1
            if case.find("failure") is not None:
                failed += 1
            elif case.find("skipped") is not None or case.get("result") == "skipped":
                skipped += 1
    print(f"{ran} test cases ran in {files} test processes: {ran - failed - skipped} passed, "
          f"{failed} failed, {skipped} skipped")


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    main(sys.argv[1])
