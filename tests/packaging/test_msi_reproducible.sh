#!/usr/bin/env bash
# packaging/msi_reproducible.py on databases that wixl builds from a small
# installer source: two builds of the same content, each with wixl's random
# package code and the clock's times, come out the same bytes; the times are
# SOURCE_DATE_EPOCH and the package code a content-derived UUID, as
# msitools' own reader sees them; other content, or another time, gives
# another package code; a second run changes nothing.
set -euo pipefail
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
tool=$source_dir/packaging/msi_reproducible.py
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
fail() { echo "FAIL: $*"; exit 1; }
cd "$scratch"

cat >t.wxs <<'WXS'
<?xml version="1.0" encoding="utf-8"?>
<Wix xmlns="http://schemas.microsoft.com/wix/2006/wi">
  <Product Id="3C1E6A58-52E3-4F0C-9D2A-6B1F4E8A7C01" Name="Kelvara test" Language="1033" Version="1.0.0"
           Manufacturer="Kelvara developers" UpgradeCode="3C1E6A58-52E3-4F0C-9D2A-6B1F4E8A7C02">
    <Package InstallerVersion="200" Compressed="yes" InstallScope="perMachine"/>
    <Media Id="1" Cabinet="t.cab" EmbedCab="yes"/>
    <Directory Id="TARGETDIR" Name="SourceDir">
      <Directory Id="ProgramFiles64Folder">
        <Directory Id="INSTALLDIR" Name="Kelvara test">
          <Component Id="Text" Guid="3C1E6A58-52E3-4F0C-9D2A-6B1F4E8A7C03" Win64="yes">
            <File Id="Text" Source="payload.txt" KeyPath="yes"/>
          </Component>
        </Directory>
      </Directory>
    </Directory>
    <Feature Id="Main" Level="1"><ComponentRef Id="Text"/></Feature>
  </Product>
</Wix>
WXS
build() { # build OUT CONTENT: the database of payload.txt holding CONTENT
  echo "$2" >payload.txt
  touch -d @1700000000 payload.txt
  wixl -a x64 -o "$1" t.wxs
}
epoch=1767323045
build raw1.msi one
sleep 1.1  # the clock's time moves on between the two builds
build raw2.msi one
build other.msi two
for msi in raw1 raw2 other; do
  cp $msi.msi $msi.fixed.msi
  SOURCE_DATE_EPOCH=$epoch "$tool" $msi.fixed.msi
done
cmp raw1.fixed.msi raw2.fixed.msi || fail "two builds of the same content differ after the rewrite"
cmp -s raw1.msi raw1.fixed.msi && fail "the rewrite left wixl's package code and times as they were"
cp raw1.fixed.msi again.msi
SOURCE_DATE_EPOCH=$epoch "$tool" again.msi
cmp raw1.fixed.msi again.msi || fail "a second rewrite changed the database"

# What msitools itself reads from the rewritten summary.
info=$(TZ=UTC msiinfo suminfo raw1.fixed.msi)
code=$(sed -n 's/^Revision number (UUID): //p' <<<"$info")
[[ $code =~ ^\{[0-9A-F]{8}-[0-9A-F]{4}-5[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}\}$ ]] ||
  fail "package code is no name-based UUID: $code"
[[ $code != "$(msiinfo suminfo raw1.msi | sed -n 's/^Revision number (UUID): //p')" ]] || fail "package code unchanged"
when=$(LC_ALL=C TZ=UTC date -d "@$epoch" '+%a %b %e %H:%M:%S %Y')
for field in Created 'Last saved'; do
  got=$(sed -n "s/^$field: //p" <<<"$info")
  [[ $got == "$when" ]] || fail "$field: $got, not $when"
done
# The rest of the database is wixl's: the payload is there as it was.
msiextract -C files raw1.fixed.msi >/dev/null
[[ $(cat "files/Kelvara test/payload.txt") == one ]] || fail "the payload does not come out of the rewritten database"

other_code=$(msiinfo suminfo other.fixed.msi | sed -n 's/^Revision number (UUID): //p')
[[ $other_code != "$code" ]] || fail "other content, the same package code $code"
cp raw1.msi later.msi
SOURCE_DATE_EPOCH=$((epoch + 1)) "$tool" later.msi
later_code=$(msiinfo suminfo later.msi | sed -n 's/^Revision number (UUID): //p')
[[ $later_code != "$code" ]] || fail "another time, the same package code $code"
echo "msi ok: package code $code, times $when"
