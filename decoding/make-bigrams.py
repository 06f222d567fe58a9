#!/usr/bin/env python3
# make-bigrams.py CORPUS: writes russian_bigrams.inc, the table of how
# likely each Russian letter is after another (or after no letter), from
# a Windows-1251 Russian text: bench/make-corpus.sh's 64 MiB of prose.
import math
import sys

LETTERS = "абвгдежзийклмнопрстуфхцчшщъыьэюяё"
NONE = len(LETTERS)  # a word's start or end

text = open(sys.argv[1], "rb").read().decode("cp1251").lower()
counts = [[1] * (NONE + 1) for _ in range(NONE + 1)]  # add-one smoothing
previous = NONE
for c in text:
    i = LETTERS.find(c)
    i = NONE if i < 0 else i
    if not (i == NONE and previous == NONE):
        counts[previous][i] += 1
    previous = i
rows = []
for a in range(NONE + 1):
    total = sum(counts[a])
    # log2 of the probability, in halves, so that each fits in a signed byte.
    rows.append([max(-127, round(2 * math.log2(n / total))) for n in counts[a]])
with open("russian_bigrams.inc", "w") as out:
    out.write("// Made by make-bigrams.py from bench/make-corpus.sh's prose: twice the log2\n")
    out.write("// of how likely letter b (a to ya, then yo, then no letter) follows letter a.\n")
    for row in rows:
        out.write("    {" + ", ".join(str(v) for v in row) + "},\n")
