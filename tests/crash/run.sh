#!/usr/bin/env bash
# The power-cut test: a small virtual machine runs the tool on disks whose every write
# is logged, and the replayer checks the disk as a power cut could have left it at
# each flush and at chosen moments between, on ext4 with and without a journal, xfs
# and btrfs.
#
#   tests/crash/run.sh BUILD-DIR [tovrek|sed]
#
# "sed" runs the same test on GNU sed -i, for comparison: it counts, never fails.
# CRASH_RANDOM_STATES (default 300) random states per file system, CRASH_SEED (21),
# CRASH_JOBS (the cores) replays at a time; CRASH_CMAKE_FLAGS are added to the build.
set -euo pipefail
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
out=$(mkdir -p "${1:?build folder}" && cd "$1" && pwd)
mode=${2:-tovrek}
random_states=${CRASH_RANDOM_STATES:-300}
seed=${CRASH_SEED:-21}
jobs=${CRASH_JOBS:-$(nproc)}
filesystems=(ext4 ext4-nojournal xfs btrfs)
# What each is mounted as, and where it ends on its disk (the marks lie beyond).
declare -A fs_type=([ext4]=ext4 [ext4-nojournal]=ext4 [xfs]=xfs [btrfs]=btrfs)
declare -A fs_size=([ext4]=$((64 << 20)) [ext4-nojournal]=$((64 << 20)) [xfs]=$((320 << 20)) [btrfs]=$((256 << 20)))
mark_room=$((4 << 20))

skip() {
  echo "test-crash skipped: $*"
  exit 0
}
say() { echo "test-crash: $*"; }

# What the test needs from the machine; without it, it says what is missing.
[ "$(id -u)" -eq 0 ] || skip "needs root (loop devices and mounts)"
for tool in qemu-system-x86_64 mkfs.ext4 mkfs.xfs mkfs.btrfs apt-get apt-cache dpkg-deb readelf; do
  command -v "$tool" >/dev/null || skip "no $tool here (install the packages on the README's apt-get line)"
done
busybox=/bin/busybox
if [ ! -x $busybox ] || readelf -l $busybox | grep -q 'program interpreter'; then
  skip "no static busybox (package busybox-static)"
fi
if [ "$mode" = sed ] && ! sed --version 2>/dev/null | grep -q GNU; then skip "no GNU sed"; fi
for fstype in "${fs_type[@]}"; do
  grep -qw "$fstype" /proc/filesystems || modprobe "$fstype" 2>/dev/null ||
    skip "this kernel can't mount $fstype"
done
probe_file=$(mktemp)
truncate -s 1M "$probe_file"
if ! probe_loop=$(losetup -f --show "$probe_file" 2>/dev/null); then
  rm -f "$probe_file"
  skip "no loop devices here"
fi
losetup -d "$probe_loop"
rm -f "$probe_file"

say "building the static tool, the run marker and the replayer in $out"
cmake -S "$source_dir" -B "$out" -DCMAKE_BUILD_TYPE=Release -DTOVREK_BUILD_TESTS=OFF \
  -DTOVREK_CRASH_TEST=ON -DTOVREK_WERROR=ON ${CRASH_CMAKE_FLAGS:-} >"$out/cmake.log"
cmake --build "$out" -j "$jobs" --target tovrek_static tovrek_crash_guest tovrek_crash_replay >>"$out/cmake.log"

# The guest kernel: Debian's cloud kernel, fetched as a package by apt (which checks
# it against the signed archive index), checked once more here and unpacked, never
# installed.
kernel_dir="$out/kernel"
mkdir -p "$kernel_dir"
kernel_package() { apt-cache depends linux-image-cloud-amd64 2>/dev/null | sed -n 's/^ *Depends: \(linux-image-[^ ]*\)$/\1/p' | head -n1; }
package=$(kernel_package)
if [ -z "$package" ]; then
  apt-get update -qq
  package=$(kernel_package)
fi
[ -n "$package" ] || { echo "test-crash: no kernel package linux-image-cloud-amd64 known to apt" >&2; exit 1; }
version=${package#linux-image-}
if [ ! -f "$kernel_dir/$package.unpacked" ]; then
  say "fetching $package"
  rm -rf "$kernel_dir"/*
  (cd "$kernel_dir" && apt-get download -qq "$package" 2>&1 | grep -v '^W: Download is performed unsandboxed' || true)
  deb=$(ls "$kernel_dir"/"$package"_*.deb 2>/dev/null | head -n1)
  if [ -z "$deb" ]; then
    apt-get update -qq
    (cd "$kernel_dir" && apt-get download -qq "$package" 2>&1 | grep -v '^W: Download is performed unsandboxed' || true)
    deb=$(ls "$kernel_dir"/"$package"_*.deb 2>/dev/null | head -n1)
  fi
  [ -n "$deb" ] || { echo "test-crash: apt could not fetch $package" >&2; exit 1; }
  deb_version=$(dpkg-deb -f "$deb" Version)
  expected=$(apt-cache show "$package=$deb_version" | sed -n 's/^SHA256: //p' | head -n1)
  actual=$(sha256sum "$deb" | cut -d' ' -f1)
  if [ -z "$expected" ] || [ "$expected" != "$actual" ]; then
    echo "test-crash: $deb does not match the archive's checksum" >&2
    exit 1
  fi
  dpkg-deb -x "$deb" "$kernel_dir/root"
  touch "$kernel_dir/$package.unpacked"
fi
vmlinuz="$kernel_dir/root/boot/vmlinuz-$version"
modules="$kernel_dir/root/lib/modules/$version"

# The texts: small ones with tokens in every form and with assorted modes, files
# without tokens (the last one among them), a 1 MiB file with a token every hundred
# lines and a 9 MiB one with a single token, which the disk helper writes out.
payload="$out/payload"
rm -rf "$payload" && mkdir -p "$payload"
forms=("[tovrek 0" "[tovrek 1" "[tovrek]0" "[tovrek]1" "[TOVREK 0" "[Tovrek]1")
file_modes=(644 600 640 664)
for i in $(seq -w 1 20); do
  n=$((10#$i))
  {
    for line in $(seq 1 $((n * 7))); do
      if [ $((line % 3)) -eq 0 ]; then printf 'uden sprog, linje %d\r\n' "$line"
      else printf '%s]tekst %d i fil %d\r\n' "${forms[$(((n + line) % 6))]}" "$line" "$n"; fi
    done
  } >"$payload/T$i.MEC"
  chmod "${file_modes[$((n % 4))]}" "$payload/T$i.MEC"
done
printf 'ingen sprogtegn her\r\n%.0s' $(seq 1 50) >"$payload/P-plain.MEC"
printf 'stadig ingen\r\n%.0s' $(seq 1 80) >"$payload/zz-plain.mec"
awk 'BEGIN { for (i = 0; i < 17000; i++) printf (i % 100 ? "en linje af den mellemstore fil, nummer %d\r\n" : "[tovrek 0]mellem %d\r\n"), i }' >"$payload/M-medium.MEC"
awk 'BEGIN { printf "[tovrek 1]stor\r\n"; for (i = 0; i < 160000; i++) printf "en linje uden sprogtegn i den store fil, nummer %08d\r\n", i }' >"$payload/L-large.MEC"
chmod 644 "$payload"/P-plain.MEC "$payload"/zz-plain.mec "$payload"/M-medium.MEC "$payload"/L-large.MEC

# The new texts, as the tool (or sed) makes them here.
expected="$out/expected"
rm -rf "$expected" && mkdir -p "$expected"
cp -p "$payload"/* "$expected/"
sed_script='s/\(\[tovrek \)0/\11/I;t;s/\(\[tovrek \)1/\10/I;t;s/\(\[tovrek\]\)0/\11/I;t;s/\(\[tovrek\]\)1/\10/I'
truncate -s 1M "$out/host-marks"
if [ "$mode" = sed ]; then
  (cd "$expected" && LC_ALL=C sed -i -e "$sed_script" -- *)
else
  (cd "$expected" && "$out/tests/crash/tovrek_crash_guest" "$out/host-marks" 0 1 "$out/tests/crash/tovrek_static" >/dev/null)
fi

# The initramfs: busybox, the static programs, the modules for the disks and file
# systems, the texts.
initrd_root="$out/initramfs"
rm -rf "$initrd_root" && mkdir -p "$initrd_root"/{bin,dev,proc,sys,mnt,usr/bin}
cp $busybox "$initrd_root/bin/busybox"
cp "$out/tests/crash/tovrek_static" "$initrd_root/bin/tovrek"
cp "$out/tests/crash/tovrek_crash_guest" "$initrd_root/bin/"
cp "$source_dir/tests/crash/init.sh" "$initrd_root/init"
chmod 755 "$initrd_root/init"
cp -rp "$payload" "$initrd_root/payload"
wanted=(virtio_pci virtio_blk libcrc32c xfs btrfs)
printf '%s\n' "${wanted[@]}" >"$initrd_root/modules.load"
[ -f "$modules/modules.dep" ] || $busybox depmod -b "$kernel_dir/root" "$version"
for module in "${wanted[@]}"; do
  line=$(grep -E "(^|/)$module\.ko:" "$modules/modules.dep") || { echo "test-crash: no module $module" >&2; exit 1; }
  for file in ${line/:/}; do
    mkdir -p "$initrd_root/lib/modules/$version/$(dirname "$file")"
    cp "$modules/$file" "$initrd_root/lib/modules/$version/$file"
  done
done
$busybox depmod -b "$initrd_root" "$version"
if [ "$mode" = sed ]; then
  # GNU sed with the libraries it loads.
  cp /usr/bin/sed "$initrd_root/usr/bin/sed"
  for library in $(ldd /usr/bin/sed | grep -o '/[^ ]*'); do
    mkdir -p "$initrd_root$(dirname "$library")"
    cp -L "$library" "$initrd_root$library"
  done
  printf '%s' "$sed_script" >"$initrd_root/sed-script"
fi
(cd "$initrd_root" && find . | $busybox cpio -o -H newc 2>/dev/null) >"$out/initramfs.cpio"

# The disks: each file system made here, a copy kept as it was made, and a log.
vm="$out/vm"
rm -rf "$vm" && mkdir -p "$vm"
disk_args=()
crashdisks=()
letters=(a b c d)
for index in "${!filesystems[@]}"; do
  fstype=${filesystems[$index]}
  size=${fs_size[$fstype]}
  disk="$vm/$fstype.img"
  truncate -s "$size" "$disk"
  case $fstype in
    ext4) mkfs.ext4 -q -F "$disk" ;;
    ext4-nojournal) mkfs.ext4 -q -F -O ^has_journal "$disk" ;;
    xfs) mkfs.xfs -q -f "$disk" ;;
    btrfs) mkfs.btrfs -q -f "$disk" >/dev/null ;;
  esac
  truncate -s $((size + mark_room)) "$disk"
  cp --sparse=always "$disk" "$vm/$fstype.base.img"
  : >"$vm/$fstype.log"
  # A comma in an option's value is doubled.
  disk_args+=(-blockdev "driver=file,filename=${disk//,/,,},node-name=data$index,cache.no-flush=on"
    -blockdev "driver=file,filename=${vm//,/,,}/$fstype.log,node-name=log$index,cache.no-flush=on"
    -blockdev "driver=blklogwrites,node-name=disk$index,file=data$index,log=log$index,log-super-update-interval=1"
    -device "virtio-blk-pci,drive=disk$index,write-cache=on,discard=off,write-zeroes=off")
  crashdisks+=("vd${letters[$index]}:${fs_type[$fstype]}:$size")
done
append="console=ttyS0 quiet panic=-1 crashmode=$mode crashdisks=$(IFS=,; echo "${crashdisks[*]}")"

boot() {  # accelerator, time limit, mode, console log
  timeout "$2" qemu-system-x86_64 -accel "$1" -m 512M -smp 1 -nodefaults -display none -no-reboot \
    -serial "file:$4" -kernel "$vmlinuz" -initrd "$out/initramfs.cpio" \
    -append "${append/crashmode=$mode/crashmode=$3}" "${@:5}" </dev/null >"$4.qemu" 2>&1
}
# KVM where it boots a kernel (a /dev/kvm may be there and still not run one), plain
# emulation otherwise.
accel=tcg
if [ -w /dev/kvm ] && boot kvm 20 probe "$vm/probe.log" && grep -q CRASHGUEST-UP "$vm/probe.log"; then
  accel=kvm
fi
say "running the machine ($accel)"
started=$(date +%s)
if ! boot "$accel" 1200 "$mode" "$vm/console.log" "${disk_args[@]}" || ! grep -q CRASHGUEST-DONE "$vm/console.log"; then
  echo "test-crash: the machine did not finish; its console:" >&2
  cat "$vm/console.log" "$vm/console.log.qemu" >&2
  exit 1
fi
grep -E '^(run |CRASHGUEST:|---|  Line|Runtime)' "$vm/console.log" | sed 's/^/  guest: /' | head -n 40
say "machine done in $(($(date +%s) - started)) s"

# The states are rebuilt in memory, on a file system of their own.
scratch=$(mktemp -d)
mount -t tmpfs -o size=8g tmpfs "$scratch"
trap 'umount -l "$scratch" && rmdir "$scratch"' EXIT
total=0
failed=0
glitched=0
results=()
for index in "${!filesystems[@]}"; do
  fstype=${filesystems[$index]}
  "$out/tests/crash/tovrek_crash_replay" --name "$fstype" --fs "${fs_type[$fstype]}" --base "$vm/$fstype.base.img" --log "$vm/$fstype.log" \
    --final "$vm/$fstype.img" --fs-size "${fs_size[$fstype]}" --old "$payload" --new "$expected" \
    --work "$scratch/$fstype" --random "$random_states" --seed $((seed + index)) --jobs "$jobs" \
    --compare "$([ "$mode" = sed ] && echo 1 || echo 0)" | tee "$vm/$fstype.replay"
  read -r _ _ states bad neither reported work broken glitches < <(grep '^RESULT ' "$vm/$fstype.replay")
  results+=("$fstype $states $bad $neither $reported $work $broken $glitches")
  total=$((total + states))
  failed=$((failed + bad))
  glitched=$((glitched + glitches))
done
printf '%s\n' "${results[@]}" >"$out/crash-$mode.results"
if [ "$mode" = sed ]; then
  echo "sed -i, states with a fault: $failed of $total (details above)"
  exit 0
fi
[ "$glitched" -eq 0 ] || say "$glitched states failed once and held when replayed again: this machine's glitches, not counted"
echo "$((total - failed)) passed, $failed failed"
[ "$failed" -eq 0 ]
