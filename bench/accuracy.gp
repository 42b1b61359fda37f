# Plots docs/accuracy.dat: error in ulps against count, one panel per data
# set, one line per routine.  Run from the repository root:
#   gnuplot -e "dat='docs/accuracy.dat'; png='docs/accuracy.png'" bench/accuracy.gp
if (!exists("dat")) dat = 'docs/accuracy.dat'
if (!exists("png")) png = 'docs/accuracy.png'
set terminal pngcairo size 1500,600 font ",10"
set output png
set logscale xy
set format x "10^{%L}"
set format y "10^{%L}"
set xlabel "pairs"
set ylabel "error (ulps of the double result)"
set yrange [1e-3:*]
set grid
set key below font ",8" maxrows 4
clamp(v) = v < 1e-3 ? 1e-3 : v
set multiplot layout 1,3 title "Error of the weighted mean (errors below 10^{-3} ulp drawn at 10^{-3})"
titles = "clustered wide\\_weights alternating"
do for [d = 0:2] {
  set title word(titles, d + 1)
  plot for [c = 2:8] dat index d using 1:(clamp(column(c))) with linespoints title columnhead(c) noenhanced
}
unset multiplot
