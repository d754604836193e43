#!/bin/busybox sh
# The crash-test machine's first and only process: on each logged disk, the texts are
# laid down and flushed, then the tool runs over them (twice, switching them and back;
# or sed -i once), and the machine powers off. The disks are named on the kernel's command line:
# crashdisks=vda:ext4:SIZE,... (SIZE: where the file system ends and the marks begin).
/bin/busybox --install -s /bin
mount -t proc proc /proc
mount -t sysfs sys /sys
mount -t devtmpfs dev /dev
mkdir -p /dev/pts /mnt
mount -t devpts devpts /dev/pts
echo "CRASHGUEST-UP"
for word in $(cat /proc/cmdline); do
  case "$word" in
    crashdisks=*) disks=${word#crashdisks=} ;;
    crashmode=*) mode=${word#crashmode=} ;;
  esac
done
[ "$mode" = probe ] && poweroff -f
for module in $(cat /modules.load); do
  modprobe "$module" || echo "CRASHGUEST: cannot load $module"
done
for disk in $(echo "$disks" | tr , ' '); do
  device=${disk%%:*}
  rest=${disk#*:}
  fstype=${rest%%:*}
  marks=${rest#*:}
  if ! mount -t "$fstype" "/dev/$device" /mnt; then
    echo "CRASHGUEST: cannot mount $fstype on $device"
    continue
  fi
  mkdir /mnt/texts
  cp -p /payload/* /mnt/texts/
  # Twice: without a journal, one sync writes the inode tables after its cache flush.
  sync
  sync
  cd /mnt/texts
  # After each run another program flushes a file of its own, as one soon would.
  if [ "$mode" = sed ]; then
    /bin/tovrek_crash_guest "/dev/$device" "$marks" 1 /usr/bin/sed -i -e "$(cat /sed-script)" -- $(ls)
    echo flushed > /mnt/another-program && sync /mnt/another-program
  else
    for run in 1 2; do
      /bin/tovrek_crash_guest "/dev/$device" "$marks" $run /bin/tovrek
      echo flushed $run > /mnt/another-program && sync /mnt/another-program
    done
  fi
  cd /
  umount /mnt
  echo "CRASHGUEST: $fstype done"
done
echo "CRASHGUEST-DONE"
poweroff -f
