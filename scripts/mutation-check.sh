#!/usr/bin/env bash
# Holds the tests to the rounding rule: applies each mutation alone (an
# operation computed in double, or a partial result rounded to double) to a
# scratch copy of the committed tree, builds test_common and runs it; every
# mutation must make a test fail. Not part of the suite: minutes.
#   scripts/mutation-check.sh [native|soft] [MUTATION...]   (default: native, all)
set -u
src=$(cd "$(dirname "$0")/.." && pwd)
cfgs=native
case ${1:-} in native|soft) cfgs=$1; shift ;; esac
all=(1 2 3 4u 4l 5 6 a1 a2 a3 a4 t3 t4 f2 fs)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
status=0
apply() {  # N dir
  local n=$1 d=$2
  case $n in
    1) perl -0pi -e 's/Stored\(Extended\(a\.x\) \+ b\.x, Extended\(a\.y\) \+ b\.y\)/Stored(a.x + b.x, a.y + b.y)/' "$d/common/Wiskunde.h" ;;
    2) perl -0pi -e 's/Stored\(Extended\(a\.x\) - b\.x, Extended\(a\.y\) - b\.y\)/Stored(a.x - b.x, a.y - b.y)/' "$d/common/Wiskunde.h" ;;
    3) perl -0pi -e 's/Stored\(Extended\(k\) \* a\.x, Extended\(k\) \* a\.y\)/Stored(k * a.x, k * a.y)/' "$d/common/Wiskunde.h" ;;
    4u) perl -0pi -e 's/Stored\(a\.x \/ Extended\(length\), a\.y \/ Extended\(length\)\)/Stored(a.x \/ length, a.y \/ length)/' "$d/common/Wiskunde.h" ;;
    4l) perl -0pi -e 's/  Extended p = Extended\(a\.x\) \* a\.x;\n  Extended q = Extended\(a\.y\) \* a\.y;\n  Extended s = p \+ q;\n  return Dbl\(Sqrt\(s\)\);/  return __builtin_sqrt(a.x * a.x + a.y * a.y);/' "$d/common/Wiskunde.h" ;;
    5) perl -0pi -e 's/RouteTable\[2\] = Dbl\(kHalfPi \* r \+ RouteTable\[1\]\);/RouteTable[2] = Dbl(Extended(Dbl(kHalfPi * r)) + RouteTable[1]);/' "$d/common/Fysica.cpp" ;;
    6) perl -0pi -e 's/StraightPoint\(Dbl\(5 \* r \+ s - rt\[4\]\)\)/StraightPoint(Dbl(Extended(Dbl(5 * r + s)) - rt[4]))/' "$d/common/Fysica.cpp" ;;
    a1) perl -0pi -e 's/ArcPoint\(Dbl\(\(s - ext\{rt\[1\]\}\) \/ r \+ kThreeHalfPi\)/ArcPoint(Dbl(ext(Dbl((s - ext{rt[1]}) \/ r)) + kThreeHalfPi)/' "$d/common/Fysica.cpp" ;;
    a2) perl -0pi -e 's/ArcPoint\(Dbl\(-\(s - ext\{rt\[2\]\}\) \/ r \+ kPi\)/ArcPoint(Dbl(ext(Dbl(-(s - ext{rt[2]}) \/ r)) + kPi)/' "$d/common/Fysica.cpp" ;;
    a3) perl -0pi -e 's/ArcPoint\(Dbl\(\(s - ext\{rt\[3\]\}\) \/ r \+ kPi\)/ArcPoint(Dbl(ext(Dbl((s - ext{rt[3]}) \/ r)) + kPi)/' "$d/common/Fysica.cpp" ;;
    a4) perl -0pi -e 's/ArcPoint\(Dbl\(\(s - ext\{rt\[1\]\}\) \/ r - kHalfPi\)/ArcPoint(Dbl(ext(Dbl((s - ext{rt[1]}) \/ r)) - kHalfPi)/' "$d/common/Fysica.cpp" ;;
    t3) perl -0pi -e 's/RouteTable\[3\] = Dbl\(kPi \* r \+ RouteTable\[2\]\);/RouteTable[3] = Dbl(Extended(Dbl(kPi * r)) + RouteTable[2]);/' "$d/common/Fysica.cpp" ;;
    t4) perl -0pi -e 's/RouteTable\[4\] = Dbl\(kHalfPi \* r \+ RouteTable\[3\]\);/RouteTable[4] = Dbl(Extended(Dbl(kHalfPi * r)) + RouteTable[3]);/' "$d/common/Fysica.cpp" ;;
    f2) perl -0pi -e 's/RouteTable\[2\] = Dbl\(r \* 2 \* kPi \+ RouteTable\[1\]\);/RouteTable[2] = Dbl(Extended(Dbl(r * 2 * kPi)) + RouteTable[1]);/' "$d/common/Fysica.cpp" ;;
    fs) perl -0pi -e 's/StraightPoint\(Dbl\(3 \* r \+ s - rt\[2\]\)\)/StraightPoint(Dbl(Extended(Dbl(3 * r + s)) - rt[2]))/' "$d/common/Fysica.cpp" ;;
  esac
}
(($#)) || set -- "${all[@]}"
caught=0 survived=()
for n in "$@"; do
  d=$scratch/tree-$n
  rm -rf "$d" && mkdir -p "$d"
  (cd "$src" && git ls-files -z | xargs -0 cp --parents -t "$d")
  before=$(cd "$d" && cat common/Wiskunde.h common/Fysica.cpp | md5sum)
  apply "$n" "$d"
  after=$(cd "$d" && cat common/Wiskunde.h common/Fysica.cpp | md5sum)
  [[ $before != "$after" ]] || { echo "mutation $n: NOT APPLIED"; survived+=("$n (not applied)"); status=1; continue; }
  echo "=== mutation $n:"
  (cd "$d" && diff -u "$src/common/Wiskunde.h" common/Wiskunde.h; diff -u "$src/common/Fysica.cpp" common/Fysica.cpp) | grep '^[-+][^-+]'
  missed=0
  for cfg in $cfgs; do
    extra=(); [[ $cfg == soft ]] && extra=(-DKELVARA_SOFT_EXTENDED=ON)
    cmake -S "$d" -B "$d/build-$cfg" -G Ninja -DKELVARA_WINDOW=OFF -DKELVARA_BENCHMARKS=OFF "${extra[@]}" >/dev/null 2>&1
    if ! cmake --build "$d/build-$cfg" --target test_common >"$d/build-$cfg.log" 2>&1; then
      echo "  $cfg: BUILD FAILED"; tail -5 "$d/build-$cfg.log"; missed=1; continue
    fi
    "$d/build-$cfg/tests/test_common" >"$d/test-$cfg.log" 2>&1; rc=$?
    ((rc != 0)) || { echo "  $cfg: NOT CAUGHT"; missed=1; continue; }
    echo "  $cfg: exit $rc; failed: $(grep -o '^\[  FAILED  \] [A-Za-z]*\.[A-Za-z]*' "$d/test-$cfg.log" | sort -u | sed 's/\[  FAILED  \] //' | tr '\n' ' ')"
  done
  if ((missed)); then survived+=("$n"); status=1; else caught=$((caught + 1)); fi
  rm -rf "$d"
done
# The verdict: how many were caught, and which were not.
echo "$caught of $# caught${survived[*]:+; not caught: ${survived[*]}}"
exit $status
