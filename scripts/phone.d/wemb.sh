# wemb: the log capture daemon, with a configuration that captures into /data/wemb (the
# working copy /data/local/tmp/wemb/wemb.conf is made from /system/etc/wemb.conf).
mkdir -p "$root/data/misc" "$root/storage/sdcard0" "$root/logs"
[ -e "$root/system/bin/am" ] || ln -s "$PHONE_BUILD/bin/am" "$root/system/bin/am"
[ -e "$root/dev/__properties__/ro.debuggable" ] || printf '1' > "$root/dev/__properties__/ro.debuggable"
[ -e "$root/system/etc/wemb.conf" ] || printf '%s\n' \
    'enable' \
    'var	logpath	internal' \
    'stream	kernel	on	0	5' \
    'stream	main	on	0	5' \
    'stream	system	on	0	5' \
    'misc	misc	on	0	5' > "$root/system/etc/wemb.conf"
# The log driver: every program's log file of $root/logs/ reaches wemb's main log device.
mkdir -p "$root/logs" "$root/dev/log"
"$PHONE_BUILD/bin/logd" "$root/logs" "$root/dev/log/main" >"$root/logs/logd.out" 2>&1 &
pids+=($!)
wait_for "$root/logs/logd.out" 'logd: ready'
rm -f "$root/data/local/tmp/wemb/wemb_sock"  # an earlier run's
"$run" run "$root" --env EXTERNAL_STORAGE=/storage/sdcard0 -- "$PHONE_BUILD/bin/wemb" \
    >"$root/logs/wemb.log" 2>&1 &
pids+=($!)
wait_socket "$root/data/local/tmp/wemb/wemb_sock"
echo "phone: started wemb (log: $root/logs/wemb.log; log tree: $root/data/wemb)"
reach wemb "grep -h PELTO $root/data/wemb/*/android/*-main-*.log | tail -n 3   # pelto's log as wemb captured it with every program's; the log tree: $root/data/wemb/"
