#!/usr/bin/env bash
# Draws natjoin's time against input rows from a table written by
# `bench.py --scaling` (tab-separated), as an SVG chart.
# usage: plot_scaling.sh SCALING.tsv CHART.svg
set -euo pipefail
data=$1
chart=$2
workloads=$(tail -n +2 "$data" | cut -f1 | uniq)
plots=""
index=0
while IFS= read -r workload; do
  grep -P "^\Q$workload\E\t" "$data" | cut -f3,4 > "$chart.$index.dat"
  plots+="${plots:+, }'$chart.$index.dat' using 1:2 with linespoints title '$workload'"
  index=$((index + 1))
done <<< "$workloads"
gnuplot <<GNUPLOT
set terminal svg size 720,440 dynamic background rgb 'white'
set output '$chart'
set title 'natjoin: wall time against input rows (Release build, median of runs)'
set xlabel 'rows in the input'
set ylabel 'seconds'
set logscale xy
set key top left
set grid
plot $plots
GNUPLOT
rm -f "$chart".*.dat
