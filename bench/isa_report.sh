#!/usr/bin/env bash
# The kernel program on real GPU instruction sets: runs the ISA report tool on the kernel
# file (src/gpu/kernels.cl unless another is named) and prints its table as Markdown for
# bench/RESULTS.md, with the vector ALU instructions one nonce of "search" executes.
#   bench/isa_report.sh TOOL [KERNELS.cl]
# TOOL is the report script (it compiles the file with clang-15 and libclc-15 for AMD gfx906
# and gfx1030, and installs them when missing); GPU_ISA_REPORT may name it instead. About a
# minute per run.
#
# The tool counts instructions as they stand in the machine code. A loop in "search" runs
# its body more than once per nonce: the count per nonce adds the body once more for each
# further trip. The trip count is read from the loop's counter, a scalar register set to a
# constant before the loop and decremented in it; the script stops if it finds another shape.
set -euo pipefail
tool=${1:-${GPU_ISA_REPORT:-}}
[ -n "$tool" ] || { echo "usage: $0 TOOL [KERNELS.cl] (or set GPU_ISA_REPORT)" >&2; exit 2; }
kernels=${2:-"$(dirname "$0")/../src/gpu/kernels.cl"}
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
"$tool" "$kernels" "$out" >"$out/table.txt"

python3 - "$out" <<'PY'
import re, sys

out = sys.argv[1]

def per_nonce(isa):
    """VALU instructions one work item of "search" executes: the code once, each loop body once per trip."""
    lines = open(f"{out}/kernel.{isa}.s").read().splitlines()
    start = next(i for i, l in enumerate(lines) if l.startswith("search:"))
    end = next(i for i in range(start, len(lines)) if lines[i].startswith(".Lfunc_end"))
    body = lines[start + 1:end]
    valu = lambda code: sum(1 for l in code if re.match(r"\s+v_", l))
    # LLVM marks each loop header; other branches back are only the layout of an if.
    headers = {l.split(":")[0]: i for i, l in enumerate(body) if re.match(r"\.LBB\w+:.*Loop Header", l)}
    total = valu(body)
    for i, l in enumerate(body):
        branch = re.match(r"\s+s_cbranch_\w+\s+(\.LBB\w+)", l)
        if not branch or headers.get(branch.group(1), i + 1) > i:
            continue
        head = headers[branch.group(1)]
        counters = [m.group(1) for m in (re.match(r"\s+s_add_i32 (s\d+), \1, -1$", x) for x in body[head:i]) if m]
        inits = [m for c in counters for m in (re.match(rf"\s+s_movk?_[bi]32 {c}, (\d+)$", x) for x in body[:head]) if m]
        if len(counters) != 1 or not inits:
            sys.exit(f"{isa}: a loop in search without one constant trip count; count it by hand")
        total += (int(inits[-1].group(1)) - 1) * valu(body[head:i + 1])
    return total


rows = [l.split() for l in open(f"{out}/table.txt").read().splitlines()[1:] if l.strip()]
print("| ISA | kernel | VGPRs | spilled | scratch bytes/lane | waves/SIMD | instructions | VALU | global loads | scratch ops | VALU per nonce |")
print("|---|---|---|---|---|---|---|---|---|---|---|")
for isa, kernel, *numbers in rows:
    nonce = str(per_nonce(isa)) if kernel == "search" else "—"
    print(f"| {isa} | {kernel} | " + " | ".join(numbers) + f" | {nonce} |")
PY
