# The measuring functions that the bench scripts share.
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


# Sets the runs of amici_kernel_timing of two builds side by side:
# A-0 ... A-(N-1) and B-0 ... hold one run each, a line a figure (what, a
# tab, GiB/s; a CR at the end, as under Wine, is dropped).  Prints a line
# a figure, in A's order and then B's own: what, A's median GiB/s, B's,
# and the median of the pairs' A/B, each "—" where a build lacks it.
#   side_by_side N A B
side_by_side() {
  local files=() i
  for ((i = 0; i < $1; i++)); do files+=("$2-$i"); done
  for ((i = 0; i < $1; i++)); do files+=("$3-$i"); done
  awk -F'\t' '
    function median(list, count,   i, j, v) {
      for (i = 2; i <= count; i++) {
        v = list[i]
        for (j = i - 1; j >= 1 && list[j] > v; j--) list[j + 1] = list[j]
        list[j + 1] = v
      }
      return count % 2 ? list[(count + 1) / 2] : (list[count / 2] + list[count / 2 + 1]) / 2
    }
    function shown(list, count) { return count ? sprintf("%.2f", median(list, count)) : "—" }
    {
      sub(/\r$/, "", $2)
      pair = FILENAME; sub(/.*-/, "", pair)
      if (!($1 in known)) { known[$1]; order[++whats] = $1 }
      if (index(FILENAME, a "-") == 1) at[$1, pair] = $2
      else bt[$1, pair] = $2
    }
    END {
      for (k = 1; k <= whats; k++) {
        what = order[k]; na = nb = nr = 0
        split("", x); split("", y); split("", r)
        for (p = 0; p < pairs; p++) {
          if ((what, p) in at) x[++na] = at[what, p]
          if ((what, p) in bt) y[++nb] = bt[what, p]
          if ((what, p) in at && (what, p) in bt && bt[what, p] > 0)
            r[++nr] = at[what, p] / bt[what, p]
        }
        printf "%s\t%s\t%s\t%s\n", what, shown(x, na), shown(y, nb),
          nr ? sprintf("%.3f", median(r, nr)) : "—"
      }
    }
  ' pairs="$1" a="$2" "${files[@]}"
}

# Writes a list of about SIZE bytes with amici_make_names: names, varied,
# runs (every separator 1 to 5 whitespace bytes), crlf, the names with
# every line feed made CR LF (5% longer), single ("First Last" lines, no
# two whitespace bytes together) or single-crlf (those lines ending in
# CR LF).
#   make_list MAKE_NAMES KIND SIZE >FILE
make_list() {
  case $2 in
  names) "$1" "$3" ;;
  varied) "$1" "$3" varied ;;
  runs) "$1" "$3" runs ;;
  crlf) "$1" "$3" | sed 's/\r*$/\r/' ;;
  single) "$1" "$3" single ;;
  single-crlf) "$1" "$3" crlf ;;
  *)
    echo "no list $2: names, varied, runs, crlf, single or single-crlf" >&2
    return 2
    ;;
  esac
}
# What a table calls a list of make_list.
list_name() {
  case $1 in
  names) echo "names" ;;
  varied) echo "the varied list" ;;
  runs) echo "runs of 1-5 whitespace bytes" ;;
  crlf) echo "names, CR LF line ends" ;;
  single) echo "\"First Last\" lines, single separators" ;;
  single-crlf) echo "\"First Last\" lines, CR LF line ends" ;;
  esac
}
