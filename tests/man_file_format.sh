#!/usr/bin/env bash
# man_file_format.sh SELVARONT MAN_PAGE WORK_DIR: a user who makes trajectory
# files from the Selvaront man page's FILE FORMAT section alone gets what the
# page promises. The section's two tables (header, position record) cover
# their 944 and 64 bytes without gap or overlap; files written at the offsets
# they give, with every field marked "not read" filled with junk, convert to
# the lines and header summary the page describes: records from HdrSize on
# (after a gap, or inside the header), 64 bytes each whatever PosSize says,
# bytes after the last record ignored; single-file mode writes five columns
# whatever the type (as the SYNOPSIS says), list mode four or five; a
# negative HdrSize or PosCnt, or records that do not fit, are refused.
set -euo pipefail
exe=$1 page=$2 work=$3
. "$(dirname "$0")/support/readme_blocks.sh"

rm -rf "$work"
mkdir -p "$work"

# The .EX blocks of FILE FORMAT: block1 the header, block2 the record, one
# "offset bytes type field" line per field.
awk '/^\.SH / { section = ($0 == ".SH FILE FORMAT"); next }
     section && /^\.EX$/ { inside = 1; n++; next }
     section && /^\.EE$/ { inside = 0; next }
     inside && $1 ~ /^[0-9]+$/ { print $1, $2, $3, $4 > (dir "/layout" n ".txt") }' dir="$work" "$page"
for n in 1 2; do
    [ -s "$work/layout$n.txt" ] || fail "FILE FORMAT in $page has no table $n"
done
[ ! -e "$work/layout3.txt" ] || fail "FILE FORMAT has a third table that this test does not know"

# check_layout FILE SIZE: the fields follow one another from 0 to SIZE, each
# as wide as its type.
check_layout() {
    awk -v size="$2" '
        { width["int32"] = 4; width["double"] = 8
          if ($1 != next_offset) { print "field " $4 " at " $1 ", expected at " next_offset; bad = 1 }
          if (($3 in width) && $2 != width[$3]) { print "field " $4 " of type " $3 " is " $2 " bytes"; bad = 1 }
          if ($3 == "char" && $2 < 1) { print "field " $4 " has no bytes"; bad = 1 }
          next_offset = $1 + $2 }
        END { if (next_offset != size) { print "the fields end at " next_offset ", not " size; bad = 1 }
              exit bad }' "$1" || fail "$(basename "$1") in FILE FORMAT: not a layout of $2 bytes"
}
check_layout "$work/layout1.txt" 944
check_layout "$work/layout2.txt" 64

# write_trajectory FILE FIELD=VALUE...: a trajectory file written from the
# tables alone. HEADER_FIELD=VALUE sets a header field; rK.FIELD=VALUE field
# FIELD of record K (counted from 0); bytes=N makes the file N bytes long;
# every byte left unset is 0xA5, so that a field read by mistake shows.
write_trajectory() {
    local file=$1
    shift
    perl -e '
        use strict;
        my ($header, $record, $file, @sets) = @ARGV;
        sub layout { my %f; open my $in, "<", $_[0] or die; while (<$in>) { my ($o, $b, $t, $n) = split; $f{$n} = [$o, $b, $t] } return \%f }
        my ($h, $r) = (layout($header), layout($record));
        my ($bytes, $data) = (0, "");
        my %pack = (int32 => "l<", double => "d<");
        my @puts;
        for (@sets) {
            my ($name, $value) = split /=/, $_, 2;
            if ($name eq "bytes") { $bytes = $value; next }
            push @puts, [$name, $value];
        }
        my %hdr = map { $_->[0] => $_->[1] } grep { $_->[0] !~ /^r\d+\./ } @puts;
        my $first = $hdr{HdrSize} // die "no HdrSize";
        $data = "\xA5" x $bytes;
        for my $put (@puts) {
            my ($name, $value) = @$put;
            my ($offset, $field);
            if ($name =~ /^r(\d+)\.(\w+)$/) { $field = $r->{$2} or die "no record field $2"; $offset = $first + 64 * $1 + $field->[0] }
            else { $field = $h->{$name} or die "no header field $name"; $offset = $field->[0] }
            my $packed = $pack{$field->[2]} ? pack($pack{$field->[2]}, $value) : substr($value . "\0" x $field->[1], 0, $field->[1]);
            die "$name does not fit in the file" if $offset + length($packed) > length($data);
            substr($data, $offset, length($packed)) = $packed;
        }
        open my $out, ">:raw", $file or die; print $out $data; close $out or die;
    ' "$work/layout1.txt" "$work/layout2.txt" "$file" "$@"
}

# summary NAME HDRSIZE POSCNT POSSIZE BEGTIME ENDTIME ORIGNBR NUMBER: the
# header summary the console shows.
summary() {
    printf 'File %s\n--------------------------\n' "$1"
    printf 'Header Size   %12d\n# PTS         %12d\nRecord Size   %12d\n' "$2" "$3" "$4"
    printf 'Start Time    %18.5f\nEnd Time      %18.5f\n' "$5" "$6"
    printf 'OrigNbr       %12d\nFlight ID     %12d\n' "$7" "$8"
}

# run NAME EXPECTED_STATUS ARGS...: runs the program in the work folder,
# its console text in NAME.txt.
run() {
    local name=$1 expected=$2 status=0
    shift 2
    (cd "$work" && "$exe" "$@" >"$name.txt" 2>&1) || status=$?
    [ "$status" -eq "$expected" ] || fail "$name: $exe $* exited with status $status, expected $expected: $(cat "$work/$name.txt")"
}

# Records after a gap: HdrSize 1000, two records and the start of a third
# (ignored), PosSize stated as 77, every field marked "not read" junk.
write_trajectory "$work/gap.trj" bytes=$((1000 + 2 * 64 + 30)) Recog=NOTCHECK Version=-3 \
    HdrSize=1000 PosCnt=2 PosSize=77 Desc=junk Quality=Q BegTime=387412.25 EndTime=387412.5 \
    OrigNbr=42 Number=-7 VrtVideo=junk VrtBeg=-1 VrtEnd=-2 FwdVideo=junk \
    r0.Time=387412.25 r0.X=512340 r0.Y=4181250.5 r0.Z=1385.125 r0.Head=9 r0.Roll=9 r0.Pitch=9 r0.Quality=9 r0.Mark=9 \
    r1.Time=387412.5 r1.X=-0.0625 r1.Y=1e6 r1.Z=-12.75
cat >"$work/gap_five.asc" <<'EOT'
512340.000 4181250.500 1385.125 387412.25000000 -7
-0.062 1000000.000 -12.750 387412.50000000 -7
EOT
for type in 1 2; do
    run "gap_single_$type" 0 gap.trj "gap_single_$type.asc" "$type"
    cmp "$work/gap_five.asc" "$work/gap_single_$type.asc" ||
        fail "single-file mode, type $type, did not write the five columns: $(cat "$work/gap_single_$type.asc")"
    summary gap.trj 1000 2 77 387412.25 387412.5 42 -7 >"$work/gap_summary.txt"
    [[ $(<"$work/gap_single_$type.txt") == *"$(<"$work/gap_summary.txt")"* ]] ||
        fail "the header summary is not the fields written: $(cat "$work/gap_single_$type.txt")"
done

# The same file in list mode: four columns for type 1, five for type 2,
# the time with five decimals.
echo gap.trj >"$work/list.txt"
run list_1 0 list.txt list_1.asc 1
run list_2 0 list.txt list_2.asc 2
diff -u - "$work/list_1.asc" <<'EOT' || fail "list mode, type 1, wrote other lines"
512340.000 4181250.500 1385.125 387412.25000
-0.062 1000000.000 -12.750 387412.50000
EOT
diff -u - "$work/list_2.asc" <<'EOT' || fail "list mode, type 2, wrote other lines"
512340.000 4181250.500 1385.125 387412.25000 -7
-0.062 1000000.000 -12.750 387412.50000 -7
EOT

# Records inside the header: HdrSize 128, where the header's fields not read
# lie, one record there.
write_trajectory "$work/inside.trj" bytes=944 HdrSize=128 PosCnt=1 PosSize=64 BegTime=5 EndTime=6 \
    OrigNbr=1 Number=3 r0.Time=5.5 r0.X=1.5 r0.Y=2.5 r0.Z=3.5
run inside 0 inside.trj inside.asc 2
[ "$(cat "$work/inside.asc")" = " 1.500  2.500  3.500 5.50000000 3" ] ||
    fail "a record inside the header was read as: $(cat "$work/inside.asc")"

# Refused: a negative HdrSize or PosCnt, records that do not fit. The output
# is not made.
write_trajectory "$work/negative_offset.trj" bytes=1000 HdrSize=-64 PosCnt=0
write_trajectory "$work/negative_count.trj" bytes=1000 HdrSize=944 PosCnt=-1
write_trajectory "$work/short.trj" bytes=$((944 + 2 * 64 + 63)) HdrSize=944 PosCnt=3
run negative_offset 255 negative_offset.trj refused.asc 2
grep -qx 'Header Size -64 of file negative_offset.trj lies outside the file (1000 bytes)' "$work/negative_offset.txt" ||
    fail "a negative HdrSize was not refused as such: $(cat "$work/negative_offset.txt")"
run negative_count 255 negative_count.trj refused.asc 2
grep -qx 'File negative_count.trj claims -1 positions but holds 0 complete records' "$work/negative_count.txt" ||
    fail "a negative PosCnt was not refused as such: $(cat "$work/negative_count.txt")"
run short 255 short.trj refused.asc 2
grep -qx 'File short.trj claims 3 positions but holds 2 complete records' "$work/short.txt" ||
    fail "records that do not fit were not refused as such: $(cat "$work/short.txt")"
[ ! -e "$work/refused.asc" ] || fail "a refused file made an output"
echo "files written from the man page's FILE FORMAT convert as it says"
