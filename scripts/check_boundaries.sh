#!/usr/bin/env bash
# The simulation is a plain library that both programs step identically: it may include only
# itself and the C++ standard library, and it reads no clock, no file and no random device.
# The build's include paths already keep other libraries out of sight; this check also catches
# what an include path cannot: a relative include that climbs out of sim/, a system header, and
# the standard library's clocks, files and random devices.
#
# usage: scripts/check_boundaries.sh [SIM_FOLDER]   (default: the repository's sim/)
# Exits 1 and names every offending line when the folder breaks a rule.
set -euo pipefail

sim_dir=$(realpath "${1:-$(dirname "$0")/../sim}")
if [[ ! -d $sim_dir ]]; then
    echo "check_boundaries: no folder $sim_dir" >&2
    exit 2
fi
# Includes are written from the folder above sim/ ("sim/field.hpp").
include_root=$(dirname "$sim_dir")

standard_headers=" algorithm any array atomic barrier bit bitset cassert cctype cerrno cfenv
 cfloat charconv chrono cinttypes climits clocale cmath codecvt compare complex concepts
 condition_variable coroutine csetjmp csignal cstdarg cstddef cstdint cstdio cstdlib cstring
 ctime cuchar cwchar cwctype deque exception execution expected filesystem format forward_list
 fstream functional future initializer_list iomanip ios iosfwd iostream istream iterator latch
 limits list locale map memory memory_resource mutex new numbers numeric optional ostream queue
 random ranges ratio regex scoped_allocator semaphore set shared_mutex source_location span
 spanstream sstream stack stacktrace stdexcept stop_token streambuf string string_view
 syncstream system_error thread tuple type_traits typeindex typeinfo unordered_map
 unordered_set utility valarray variant vector version "
standard_headers=$(echo $standard_headers)
standard_headers=" $standard_headers "

# Standard headers whose only use here would be a clock or a file.
refused_headers=" ctime filesystem fstream "

# What reads a clock, a file or a random device, searched for outside // comments. Names stand
# between characters that cannot be part of an identifier.
name_before='(^|[^A-Za-z0-9_])'
name_after='([^A-Za-z0-9_]|$)'
clock_pattern="${name_before}(system_clock|steady_clock|high_resolution_clock|utc_clock|tai_clock|gps_clock|file_clock|clock_gettime|gettimeofday|localtime|gmtime|mktime|timespec_get)${name_after}|(^|[^A-Za-z0-9_.>])(std::)?(time|clock)[[:space:]]*[(]"
file_pattern="${name_before}(fopen|freopen|fdopen|fread|fwrite|fclose|fgets|fgetc|getc|fputs|fputc|fprintf|fscanf|fseek|ftell|fgetpos|fsetpos|rewind|tmpfile|tmpnam|ifstream|ofstream|fstream|filebuf)${name_after}|filesystem::"
random_pattern="${name_before}(random_device|getrandom|getentropy|arc4random)${name_after}|/dev/u?random"

failures=0
fail() {
    echo "$1" >&2
    failures=$((failures + 1))
}

# One pass over every source: include lines go to the loop below, the other rules are decided
# here. Each output line is "kind<TAB>file<TAB>line<TAB>text".
scan() {
    find "$sim_dir" -type f \( -name '*.hpp' -o -name '*.cpp' -o -name '*.h' -o -name '*.cc' \
        -o -name '*.inl' \) -print0 | sort -z | xargs -0 -r awk \
        -v clock_re="$clock_pattern" -v file_re="$file_pattern" -v random_re="$random_pattern" '
        # The matched name alone, without the characters around it.
        function found(text) {
            text = substr(text, RSTART, RLENGTH)
            gsub(/^[^A-Za-z_\/]+|[^A-Za-z0-9_]+$/, "", text)
            return text
        }
        {
            code = $0
            sub(/\/\/.*/, "", code)
            if (code ~ /^[ \t]*#[ \t]*include/) {
                sub(/^[ \t]*#[ \t]*include[ \t]*/, "", code)
                sub(/[ \t]+$/, "", code)
                printf "include\t%s\t%d\t%s\n", FILENAME, FNR, code
                next
            }
            if (match(code, clock_re)) {
                printf "clock\t%s\t%d\t%s\n", FILENAME, FNR, found(code)
            }
            if (match(code, file_re)) {
                printf "file\t%s\t%d\t%s\n", FILENAME, FNR, found(code)
            }
            if (match(code, random_re)) {
                printf "random\t%s\t%d\t%s\n", FILENAME, FNR, found(code)
            }
        }'
}

scanned=$(scan)
while IFS=$'\t' read -r kind file line_number text; do
    if [[ -z $kind ]]; then
        continue
    fi
    shown=${file#"$include_root"/}
    where="$shown:$line_number"
    case $kind in
        clock) fail "$where: reads a clock: $text"; continue ;;
        file) fail "$where: reads or writes a file: $text"; continue ;;
        random) fail "$where: reads a random device: $text"; continue ;;
    esac
    # The test and benchmark programs may also use their frameworks.
    framework=false
    case $shown in
        */tests/* | */bench/*) framework=true ;;
    esac
    if [[ $text =~ ^\<([^\>]+)\>$ ]]; then
        header=${BASH_REMATCH[1]}
        if [[ $refused_headers == *" $header "* ]]; then
            fail "$where: includes <$header>: the simulation reads no clock and no file"
        elif [[ $standard_headers == *" $header "* ]]; then
            :
        elif $framework && [[ $header =~ ^(gtest|gmock|benchmark)/ ]]; then
            :
        else
            fail "$where: includes <$header>, which is not the C++ standard library"
        fi
    elif [[ $text =~ ^\"([^\"]+)\"$ ]]; then
        header=${BASH_REMATCH[1]}
        if [[ $header == sim/* ]]; then
            resolved=$(realpath -m "$include_root/$header")
        else
            resolved=$(realpath -m "$(dirname "$file")/$header")
        fi
        if [[ $resolved != "$sim_dir"/* || ! -f $resolved ]]; then
            fail "$where: includes \"$header\", which is not a file of sim/"
        fi
    else
        fail "$where: an include this check cannot read: $text"
    fi
done <<<"$scanned"

if ((failures > 0)); then
    echo "check_boundaries: $failures line(s) of sim/ reach outside the simulation" >&2
    exit 1
fi
