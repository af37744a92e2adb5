# The fixture of the listing tests: a floppy image C: with known sizes,
# dates, attributes, a hidden TRASHCAN and a compressed-volume file.
#   C:\  UTIL\ DOS\ COMMAND.COM AUTOEXEC.BAT NOEXT GAME.ZIP OLD.ARC
#        TRASHCAN\ (hidden) DBLSPACE.000 (read-only, hidden, system)
#   C:\DOS\  README.TXT (hidden) FORMAT.EXE SUB.DIR\Y.TXT
#   C:\UTIL\ TOOL.EXE DOS\X.TXT
make_listing_image() {
  local img=$1 src=$SCRATCH/lsrc
  rm -rf "$src"; mkdir -p "$src"
  mkfs.fat -C -F 12 "$img" 1440 >/dev/null
  mkfile() {  # NAME SIZE 'DATE'
    head -c "$2" /dev/zero >"$src/$1"; touch -d "$3" "$src/$1"
  }
  mkfile COMMAND.COM 30000 '1994-05-31 06:22:00'
  mkfile AUTOEXEC.BAT 100 '1995-03-01 00:00:00'
  mkfile NOEXT 5 '1996-01-01 10:00:00'
  mkfile GAME.ZIP 2000 '1995-07-01 12:00:00'
  mkfile OLD.ARC 50 '1990-01-01 12:00:00'
  mkfile DBLSPACE.000 10 '1993-01-01 12:00:00'
  mkfile README.TXT 1234 '1995-01-05 13:07:10'
  mkfile FORMAT.EXE 4000 '1994-05-31 06:22:00'
  mkfile TOOL.EXE 700 '1997-01-01 01:01:00'
  mkfile X.TXT 1 '1998-01-01 01:01:00'
  mkfile Y.TXT 2 '1998-01-01 01:01:00'
  mkfile FILE.TXT 3 '1998-01-01 01:01:00'
  faketime '1993-05-31 06:00:00' mmd -i "$img" ::/UTIL
  faketime '1995-06-01 09:30:00' mmd -i "$img" ::/DOS ::/TRASHCAN
  faketime '1996-02-02 02:02:00' mmd -i "$img" ::/DOS/SUB.DIR ::/UTIL/DOS
  local f
  for f in COMMAND.COM AUTOEXEC.BAT NOEXT GAME.ZIP OLD.ARC DBLSPACE.000; do
    mcopy -m -i "$img" "$src/$f" ::/
  done
  mcopy -m -i "$img" "$src/README.TXT" "$src/FORMAT.EXE" ::/DOS/
  mcopy -m -i "$img" "$src/Y.TXT" ::/DOS/SUB.DIR/
  mcopy -m -i "$img" "$src/TOOL.EXE" ::/UTIL/
  mcopy -m -i "$img" "$src/X.TXT" ::/UTIL/DOS/
  mcopy -m -i "$img" "$src/FILE.TXT" ::/TRASHCAN/
  mattrib -i "$img" +h ::/DOS/README.TXT
  mattrib -i "$img" +r +h +s ::/DBLSPACE.000
  mattrib -i "$img" +h ::/TRASHCAN
}
