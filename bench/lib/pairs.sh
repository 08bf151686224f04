# Sourced by the bench/*/run scripts: interleaved pairs and the table rows.
#
# A machine's speed drifts (other work, caches, frequency), so a comparison
# runs the two sides in turn, A B A B ..., after one warm-up pair, takes the
# ratio pair by pair and quotes medians. Each side is a shell function that
# prints its own seconds as the last line of its output (ours time the work
# the user waits for; a peer tool is timed as a whole process by `timed`).
#
#   pairs RUNS side_a side_b   sets PAIR_A, PAIR_B (median seconds) and
#                              PAIR_RATIO (median of A/B)
#   row WORK PEER GOAL RATIO [NOTE]
#                              prints one row of the speed table and, when
#                              BENCH_ROWS names a file, adds it there for
#                              `make bench` to print at the end

now() { date +%s.%N; }

# timed CMD...: runs CMD with its output thrown away, prints its wall seconds.
timed() {
  local t0 t1
  t0=$(now)
  "$@" > /dev/null
  t1=$(now)
  echo "$t1 - $t0" | bc -l
}

median() { sort -g | awk '{a[NR] = $1} END {if (NR) print a[int((NR + 1) / 2)]}'; }

pairs() {
  local runs=$1 side_a=$2 side_b=$3 a b r
  local -a as=() bs=() rs=()
  for ((r = 0; r <= runs; r++)); do
    a=$("$side_a" | tail -n 1)
    b=$("$side_b" | tail -n 1)
    ((r == 0)) && continue  # warm-up
    as+=("$a"); bs+=("$b"); rs+=("$(echo "$a / $b" | bc -l)")
    printf '  pair %d: %s %.3f s, %s %.3f s, ratio %.3f\n' "$r" "$side_a" "$a" "$side_b" "$b" "${rs[-1]}" >&2
  done
  PAIR_A=$(printf '%s\n' "${as[@]}" | median)
  PAIR_B=$(printf '%s\n' "${bs[@]}" | median)
  PAIR_RATIO=$(printf '%s\n' "${rs[@]}" | median)
}

row() {
  local line
  line=$(printf '| %s | %s | %s | %.3fx |%s' "$1" "$2" "$3" "$4" "${5:+ $5 |}")
  echo "$line"
  [ -z "${BENCH_ROWS:-}" ] || echo "$line" >> "$BENCH_ROWS"
}
