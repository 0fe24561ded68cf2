# The measuring functions that bench/run and bench/run-windows share.
# Sourced, with `pairs` (how many alternating pairs) and `out` (the output
# file of the commands measured) set by the script.

# Wall time of one run of a command line, in microseconds.  The output
# file goes first, so that no run pays for truncating the last run's.
elapsed() {
  rm -f "$out"
  local start=$EPOCHREALTIME
  eval "$1"
  local end=$EPOCHREALTIME
  echo $((${end/./} - ${start/./}))
}

median() {
  printf '%s\n' "$@" | sort -g |
    awk '{ v[NR] = $1 } END { print NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

# Runs command lines A and B in N (default: pairs) alternating pairs; sets
# time_a and time_b (median seconds), usec_a and usec_b (the same in
# microseconds, for runs too short to show in seconds) and ratio (median
# of A/B).
compare() {
  local a=$1 b=$2 n=${3:-$pairs}
  local ta tb i
  local as=() bs=() ratios=()
  elapsed "$a" >/dev/null # warm the page cache and the binaries
  elapsed "$b" >/dev/null
  for ((i = 0; i < n; i++)); do
    if ((i % 2 == 0)); then
      ta=$(elapsed "$a")
      tb=$(elapsed "$b")
    else
      tb=$(elapsed "$b")
      ta=$(elapsed "$a")
    fi
    as+=("$ta")
    bs+=("$tb")
    ratios+=("$(awk -v a="$ta" -v b="$tb" 'BEGIN { printf "%.4f", a / b }')")
  done
  usec_a=$(median "${as[@]}")
  usec_b=$(median "${bs[@]}")
  time_a=$(fixed "$usec_a" 3 1000000)
  time_b=$(fixed "$usec_b" 3 1000000)
  ratio=$(median "${ratios[@]}")
}

rows=()
# row WHAT MEASURED GOAL MET
row() { rows+=("| ${1//|/\\|} | $2 | $3 | $4 |"); }
verdict() { awk -v x="$1" -v lim="$2" -v op="$3" 'BEGIN { ok = op == "<=" ? x <= lim : x >= lim; print ok ? "yes" : "**no**" }'; }
# fixed X DIGITS [DIVISOR]
fixed() { awk -v x="$1" -v d="$2" -v by="${3:-1}" 'BEGIN { printf "%.*f", d, x / by }'; }

