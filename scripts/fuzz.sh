#!/usr/bin/env bash
# fuzz.sh: build and run the libFuzzer targets of the SNPX, ASG and RMI JSON codecs and of the Stream Motion
# and HSPO datagram decoders (kept out of the CMake build).
#
# Usage:
#   scripts/fuzz.sh [target...]          the targets below (default: all)
#   scripts/fuzz.sh --list               their names, one a line (`make test-fuzz` runs each)
#   scripts/fuzz.sh --help
#
# Targets (one binary each; the first three from tests/fuzz/fuzz_snpx.cpp):
#   frames    the input is a controller byte stream: the line's framing (message type, header and
#             text_len, reply header), frame decoding, and decode(encode(m)) == m for every frame taken
#   replies   5 bytes choose a reply decoder (shape, wire index, count), the rest is one frame;
#             a decode either fails with MalformedResponse or yields exactly `count` values
#             taken only from bytes the reply holds
#   requests  the input chooses kind, index, count and values; an accepted request must stay
#             inside the 16-bit fields and encode to a frame that decodes back to it
#   asg       (tests/fuzz/fuzz_asg.cpp) the input picks an ASG value kind, range and item count,
#             the rest is a reply payload: decoders in full and partial, re-encoding to the
#             canonical image, the registry's address plan and system-variable name checks
#   rmi-json  (tests/fuzz/fuzz_rmi_json.cpp) the input is one RMI line: the reader parses or fails
#             with a position, and a parsed line writes back compact and indented to one stable text
#   rmi-responses  (same file) the input is one response line for the communication, command and
#             instruction readers and the connect reply reader: refusals carry a message (the connect
#             reply's a position), accepted responses print a text that reads back to itself
#   stmo-packets  (tests/fuzz/fuzz_stmo.cpp) the input is one Stream Motion datagram: the decoder and
#             the command encoder against big-endian reads of the bytes made here
#   hspo-datagrams  (tests/fuzz/fuzz_hspo.cpp) the input is one HSPO datagram: the decoder against
#             big-endian reads of the bytes made here, and the packets' text forms
#
# Each target is compiled straight from the sources with
#   clang++ -std=c++20 -Wall -Wextra -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined
# (clang 14 with libclang-rt-14-dev), seeded with a few hand-written frames, and run for a
# bounded time with -max_total_time. The script ends non-zero when a target fails to build or
# finds a crash, leak, sanitizer report or property violation; the input that caused it is kept as
# $FUZZ_OUT/<target>-crash-* (replay: $FUZZ_OUT/fuzz_<target> <file>).
#
# Environment:
#   FUZZ_SECONDS   run time per target in seconds        (default 60, as CI runs them)
#   FUZZ_OUT       build, corpus and artifact directory  (default build-fuzz in the repository)
#   CXX_FUZZ       compiler                              (default clang++-14, else clang++)
#   WERROR         ON: a compiler warning fails the target's build (as in `make test`)
set -euo pipefail

if [[ "${1:-}" == "--help" || "${1:-}" == "-h" ]]; then
    sed -n '2,/^set -euo/p' "$0" | sed '$d' | sed 's/^# \{0,1\}//'
    exit 0
fi

# Every target, in the order a run without arguments takes them.
ALL_TARGETS=(frames replies requests asg rmi-json rmi-responses stmo-packets hspo-datagrams)
if [[ "${1:-}" == "--list" ]]; then
    printf '%s\n' "${ALL_TARGETS[@]}"
    exit 0
fi

ROOT="$(cd "$(dirname "$0")/.." && pwd)"
SECONDS_PER_TARGET="${FUZZ_SECONDS:-60}"
OUT="${FUZZ_OUT:-$ROOT/build-fuzz}"
if [[ -z "${CXX_FUZZ:-}" ]]; then
    if command -v clang++-14 >/dev/null; then CXX_FUZZ=clang++-14; else CXX_FUZZ=clang++; fi
fi

targets=("$@")
[[ ${#targets[@]} -eq 0 ]] && targets=("${ALL_TARGETS[@]}")

# The codec and what it uses: errors, byte cursors, the logging facility.
sources=("$ROOT/src/platform/io_error.cpp" "$ROOT/src/platform/panic.cpp" "$ROOT/src/hmi/error.cpp"
         "$ROOT/src/platform/bytes.cpp" "$ROOT/src/hmi/proto/wire.cpp"
         "$ROOT/src/hmi/proto/framer.cpp" "$ROOT/src/hmi/proto/ports.cpp")
for f in "$ROOT"/src/platform/log*.cpp; do sources+=("$f"); done

mkdir -p "$OUT"
werror=""
[[ "${WERROR:-}" == ON ]] && werror=-Werror

# Hand-written seeds: the set-up request, a Resp, an ExtResp and a short garbage frame.
setup='\x08\x00\x01\x00\x00\x00\x00\x00\x00\x01\x00\x00\x00\x00\x00\x00\x00\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x01\xc0\x00\x00\x00\x00\x10\x0e\x00\x00\x01\x01\x4f\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00'
resp='\x03\x00\x03\x00\x00\x00\x00\x00\x00\x02\x00\x00\x00\x00\x00\x00\x00\x02\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x03\xd4\x10\x0e\x00\x00\x00\x00\x00\x00\x01\x01\x00\x00\x04\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x05'
extresp='\x03\x00\xff\x00\x02\x00\x00\x00\x00\x02\x00\x00\x00\x00\x00\x00\x00\x02\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\xff\x94\x00\x00\x00\x00\x00\x00\x00\x00\x01\x01\x00\x00\x00\x00\x00\x00\x01\x01\x04\x46\x00\x00\x00\x01\xa0\x02'

seed() {   # seed <target> <name> <printf-bytes>
    local dir="$OUT/corpus-$1"
    mkdir -p "$dir"
    printf "$3" >"$dir/seed-$2"
}

status=0
for t in "${targets[@]}"; do
    target_src="$ROOT/tests/fuzz/fuzz_snpx.cpp"; extra=(); base=("${sources[@]}")
    case "$t" in
        frames)
            define=CORVANE_FUZZ_FRAMES; max_len=66000
            seed frames setup "$setup"; seed frames resp "$resp"; seed frames extresp "$extresp"
            seed frames two "$resp$extresp"; seed frames error '\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\xd1\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00'
            ;;
        replies)
            define=CORVANE_FUZZ_REPLIES; max_len=8192
            seed replies bitlist "\x02\x05\x00\x05\x00$extresp"; seed replies wordlist "\x04\x00\x00\x03\x00$resp"
            seed replies bitvalue "\x01\x0a\x00\x01\x00$resp"
            ;;
        requests)
            define=CORVANE_FUZZ_REQUESTS; max_len=64
            seed requests read '\x03\x01\x01\x00\x00\x00\x00\x00\x00\x00\x01\x00\x00\x00\x00\x00\x00\x00'
            seed requests write '\x11\x00\x01\x00\x00\x00\x00\x00\x00\x00\x19\x00\x00\x00\x00\x00\x00\x00'
            ;;
        asg)
            define=CORVANE_FUZZ_ASG; max_len=4096; target_src="$ROOT/tests/fuzz/fuzz_asg.cpp"
            extra=("$ROOT/src/hmi/proto/asg.cpp" "$ROOT/src/hmi/proto/asg_values.cpp" "$ROOT/src/platform/json/number.cpp")
            seed asg real '\x03\x00\x00\x02\x00\x00\x00\x00\x00\xc0\x3f'
            seed asg ranged '\x06\x01\x00\x2c\x00\x00\x00'"$(printf '\\x01%.0s' {1..88})"
            seed asg plan '\xf0\xff\xff\x01\x00\x02\x00\x00\x80'
            seed asg name '\xe0$MCR.$GENOVERRIDE'
            ;;
        rmi-json|rmi-responses)
            max_len=8192; target_src="$ROOT/tests/fuzz/fuzz_rmi_json.cpp"; base=()
            if [[ "$t" == rmi-json ]]; then define=CORVANE_FUZZ_RMI_JSON; else define=CORVANE_FUZZ_RMI_RESPONSES; fi
            extra=("$ROOT"/src/rmi/proto/json*.cpp "$ROOT"/src/platform/json/*.cpp)
            [[ "$t" == rmi-responses ]] && extra+=("$ROOT/src/rmi/proto/envelope.cpp" "$ROOT/src/rmi/proto/packets.cpp")
            seed "$t" reply '{"Communication":"FRC_Connect","ErrorID":0,"PortNumber":16002,"MajorVersion":7,"MinorVersion":1}'
            seed "$t" command '{"Command":"FRC_ReadCartesianPosition","ErrorID":0,"TimeTag":5,"Configuration":{"UToolNumber":1,"UFrameNumber":1,"Front":1,"Up":1,"Left":0,"Flip":0,"Turn4":0,"Turn5":0,"Turn6":0},"Position":{"X":1.5,"Y":-2e3,"Z":0,"W":0,"P":0,"R":0,"Ext1":0,"Ext2":0,"Ext3":0},"Group":1}'
            seed "$t" error '{"Command":"FRC_ReadError","ErrorID":3,"Count":1,"ErrorData":"a\\"b","ErrorData2":null}'
            seed "$t" instruction '["FRC_LinearMotion",0,12]'
            seed "$t" frame '{"Command":"FRC_ReadUToolData","ErrorID":0,"ToolNumber":2,"Frame":{"X":1.5,"Y":0,"Z":-3,"W":0,"P":90,"R":0},"Group":1}'
            seed "$t" frame-older '{"Command":"FRC_ReadUFrameData","ErrorID":0,"UFrameNumber":2,"Frame":{"x":1.5,"y":0,"z":-3,"w":0,"p":90,"r":0}}'
            seed "$t" escapes '["\\u00e9\\ud83d\\ude00\\n", -0, 1e-400, 18446744073709551616, [[[{}]]], null, true]'
            # Numbers as some controllers write them, without the 0 before the point, and the older joint key.
            seed "$t" bare-point '{"Command":"FRC_ReadCartesianPosition","ErrorID":0,"TimeTag":5,"Configuration":{"UToolNumber":1,"UFrameNumber":0,"Front":1,"Up":1,"Left":0,"Flip":0,"Turn4":0,"Turn5":0,"Turn6":0},"Position":{"X":.5,"Y":-.05,"Z": .000000,"W":-.000000,"P":.5e2,"R":-.25E-1,"Ext1":0,"Ext2":0,"Ext3":0},"Group":1}'
            seed "$t" joints-older '{"Command":"FRC_ReadJointAngles","ErrorID":0,"TimeTag":1,"JointAngles":{"J1":.5,"J2":-.05,"J3": .000000,"J4":-.000000,"J5":-90.000000,"J6":.1,"J7":.0,"J8":.0,"J9":.0},"Group":1}'
            seed "$t" bare-point-list '[.5, -.5, .0e0, -.1e-400, 0.5, -0]'
            ;;
        stmo-packets)
            define=CORVANE_FUZZ_STMO_PACKETS; max_len=512; target_src="$ROOT/tests/fuzz/fuzz_stmo.cpp"; base=()
            extra=("$ROOT/src/stmo/proto/wire.cpp" "$ROOT/src/stmo/proto/packets.cpp" "$ROOT/src/stmo/error.cpp"
                   "$ROOT/src/joints/joints.cpp" "$ROOT/src/platform/bytes.cpp" "$ROOT/src/platform/io_error.cpp"
                   "$ROOT/src/platform/panic.cpp" "$ROOT/src/platform/json/number.cpp")
            for f in "$ROOT"/src/platform/log*.cpp; do extra+=("$f"); done
            # A status packet (ready, seq 7), a version reply, a threshold-table reply, a command-position
            # response, and the makings of a double-precision joint command.
            seed "$t" status "\x00\x00\x00\x00\x00\x00\x00\x03\x00\x00\x00\x07\x35$(printf '\\x3f%.0s' {1..119})"
            seed "$t" version '\x00\x00\x00\x06\x00\x00\x00\x03'
            seed "$t" threshold "\x00\x00\x00\x03\x00\x00\x00\x03\x00\x00\x00\x02\x00\x00\x00\x01$(printf '\\x40%.0s' {1..168})"
            seed "$t" position "\x00\x00\x00\x04\x00\x00\x00\x03$(printf '\\x41%.0s' {1..76})"
            seed "$t" motion "\x05\x00\x00\x00\x03\x00\x00\x00\x09\x01\x02\x00\x05\x00\x01\x01\x09\x00\x06\xff\xff\x00\x01\xff\xff\x33\x33\x33\x33$(printf '\\x3f\\xb9\\x99\\x99\\x99\\x99\\x99\\x9a%.0s' {1..9})"
            ;;
        hspo-datagrams)
            define=CORVANE_FUZZ_HSPO_DATAGRAMS; max_len=4096; target_src="$ROOT/tests/fuzz/fuzz_hspo.cpp"; base=()
            extra=("$ROOT/src/hspo/proto/packets.cpp" "$ROOT/src/platform/bytes.cpp" "$ROOT/src/platform/json/number.cpp")
            # A TCP position, a joint and a variables datagram, version 1, index 7, clock 1000.
            seed "$t" tcp "\x00\x00\x00\x01\x00\x00\x00\x07\x00\x00\x03\xe8\x00\x01\x00\x01$(printf '\\x42%.0s' {1..32})"
            seed "$t" joint "\x00\x00\x00\x01\x00\x00\x00\x07\x00\x00\x03\xe8\x00\x04\x00\x01$(printf '\\x3f%.0s' {1..44})"
            seed "$t" variables "\x00\x00\x00\x01\x00\x00\x00\x07\x00\x00\x03\xe8\x00\x10$(printf '\\x40%.0s' {1..40})"
            ;;
        *) echo "fuzz.sh: unknown target '$t' (${ALL_TARGETS[*]})" >&2; exit 2 ;;
    esac
    bin="$OUT/fuzz_$t"
    echo "fuzz.sh: building $t with $CXX_FUZZ" >&2
    # A target that does not build fails the run, but the other targets still run.
    if ! "$CXX_FUZZ" -std=c++20 -O1 -g -fno-omit-frame-pointer -Wall -Wextra -Wno-missing-field-initializers $werror \
        -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
        -D"$define" -I"$ROOT/src" "$target_src" "${base[@]}" "${extra[@]}" -lfmt -o "$bin"; then
        echo "fuzz.sh: $t: FAILED to build" >&2
        status=1
        continue
    fi
    echo "fuzz.sh: running $t for ${SECONDS_PER_TARGET}s" >&2
    if ASAN_OPTIONS="${ASAN_OPTIONS:-halt_on_error=1:detect_leaks=1}" \
       UBSAN_OPTIONS="${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}" \
       "$bin" -max_total_time="$SECONDS_PER_TARGET" -max_len="$max_len" -timeout=10 -rss_limit_mb=2048 \
              -print_final_stats=1 -artifact_prefix="$OUT/$t-" "$OUT/corpus-$t"; then
        echo "fuzz.sh: $t: no failure in ${SECONDS_PER_TARGET}s" >&2
    else
        echo "fuzz.sh: $t: FAILED (see $OUT/$t-*)" >&2
        status=1
    fi
done
exit "$status"
