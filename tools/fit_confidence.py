#!/usr/bin/python3
"""Fits the still confidence (StillConfidence in src/results/still_plates.cpp)
on labelled frames: a logistic model of "this candidate is a plate's exact
text" over what `qorim read --json --candidates 16` reports of it.

usage: python3 tools/fit_confidence.py QORIM DIR [DIR...]
Each DIR holds labels.tsv (file, plates joined by "|"). Prints the weights
to paste into StillConfidence and how well they separate right from wrong.
"""
import json
import math
import os
import re
import subprocess
import sys

import numpy as np


def labels_of(folder):
    out = {}
    with open(os.path.join(folder, "labels.tsv"), encoding="utf-8") as f:
        header = f.readline().rstrip("\n").split("\t")
        fi, pi = header.index("file"), header.index("plates")
        for line in f:
            cols = line.rstrip("\n").split("\t")
            if len(cols) > max(fi, pi):
                out[os.path.join(folder, cols[fi])] = set(p for p in cols[pi].split("|") if p)
    return out


def road_shapes():
    """The shape counts the engine uses, read from its source."""
    source = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "src", "results", "plate_shape.cpp")
    with open(source, encoding="utf-8") as f:
        return {p: int(n) for p, n in re.findall(r'\{"([LD-]+)", (\d+)\}', f.read())}


SHAPES = road_shapes()


def commonness(text):
    pattern = "".join("D" if c.isdigit() else "L" if "A" <= c <= "Z" else c for c in text)
    return min(1.0, math.log10(1 + SHAPES[pattern])) if pattern in SHAPES else 0.0


def features(plate, candidate, top):
    total = sum(c["scoreSum"] for c in plate["candidates"]) or 1.0
    return [1.0, candidate["divisions"], candidate["score"], commonness(candidate["text"]),
            candidate["scoreSum"] / total, 1.0 if top else 0.0]


NAMES = ["bias", "divisions", "averageScore", "commonness", "share", "top"]


def main():
    if len(sys.argv) < 3:
        print(__doc__, file=sys.stderr)
        return 2
    qorim, folders = sys.argv[1], sys.argv[2:]
    rows, truth = [], []
    for folder in folders:
        labels = labels_of(folder)
        files = sorted(labels)
        run = subprocess.run([qorim, "read", "--json", "--candidates", "16", "--min-confidence", "0", "--images", "4", "--jobs", "1"] + files,
                             capture_output=True, text=True)
        for line in run.stdout.splitlines():
            record = json.loads(line)
            if "plates" not in record:
                continue
            wanted = labels.get(record["file"], set())
            for plate in record["plates"]:
                for k, c in enumerate(plate["candidates"]):
                    rows.append(features(plate, c, k == 0))
                    truth.append(1.0 if c["text"] in wanted else 0.0)
    x, y = np.array(rows), np.array(truth)
    w = np.zeros(x.shape[1])
    for _ in range(20000):  # plain gradient descent with a little L2
        p = 1 / (1 + np.exp(-x @ w))
        w -= 0.5 * (x.T @ (p - y) / len(y) + 1e-3 * np.r_[0, w[1:]])
    p = 1 / (1 + np.exp(-x @ w))
    print("candidates %d, right %d" % (len(y), int(y.sum())))
    for name, v in zip(NAMES, w):
        print("  %-13s %.3f" % (name, v))
    for t in (0.3, 0.5, 0.7, 0.9):
        chosen = p >= t
        precision = y[chosen].mean() if chosen.any() else float("nan")
        recall = chosen[y == 1].mean() if (y == 1).any() else float("nan")
        print("  at %.1f: precision %.3f, recall %.3f" % (t, precision, recall))
    return 0


if __name__ == "__main__":
    sys.exit(main())
