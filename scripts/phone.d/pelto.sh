# pelto: the simulated modem (diagnostic, log and AT channels of modem type "w") and the
# PC's serial links, then one pelto instance between them.
mkdir -p "$root/data/local/englog" "$root/sys/class/android_usb/android0" "$root/logs" "$root/system/lib/pelto"
[ -e "$root/system/bin/sorvek" ] || ln -s "$PHONE_BUILD/bin/sorvek" "$root/system/bin/sorvek"
# The Wi-Fi set-up's tools: recording stand-ins (asked: $root/data/misc/tools.log).
for tool in insmod ifconfig wpa_cli ip ndc; do
    [ -e "$root/system/bin/$tool" ] || ln -s "$PHONE_BUILD/bin/phone-tool" "$root/system/bin/$tool"
done
for kv in ro.modem.w.diag=/dev/sdiag_w ro.modem.w.log=/dev/slog_w ro.modem.w.tty=/dev/stty_w \
          sys.usb.config=mass_storage,adb,vser,gser persist.sys.modem.diag=,gser; do
    printf '%s' "${kv#*=}" > "$root/dev/__properties__/${kv%%=*}"
done
printf 'CONFIGURED\n' > "$root/sys/class/android_usb/android0/state"
"$PHONE_BUILD/bin/modem" --dir "$root/modem" \
    --channel diag="$root/dev/sdiag_w" --channel log="$root/dev/slog_w" --channel at="$root/dev/stty_w31" \
    --cable pc_diag="$root/dev/vser" --cable pc_log="$root/dev/pc_log" --cable pc_at="$root/dev/ttyGS0" \
    >"$root/logs/modem.log" 2>&1 &
pids+=($!)
for _ in $(seq 100); do grep -q 'modem: ready' "$root/logs/modem.log" 2>/dev/null && break; sleep 0.1; done
# The media server's audio tuning FIFOs (what it is told: $root/data/misc/media/tuning.log).
start_program audiopara-tuning "$PHONE_BUILD/bin/audiopara-tuning"
start_program pelto "$PHONE_BUILD/bin/pelto" -p w -l /dev/pc_log
echo "pelto: PC diagnostic serial $(awk '/pc_diag cable/ {print $4}' "$root/logs/modem.log")," \
     "PC log serial $(awk '/pc_log cable/ {print $4}' "$root/logs/modem.log")," \
     "PC AT serial $(awk '/pc_at cable/ {print $4}' "$root/logs/modem.log")"
echo "pelto: plug-in libraries go in $root/system/lib/pelto (read at the first frame)"
echo "pelto: the modem records what it gets in $root/modem/NAME.rx; write to $root/modem/NAME.tx to send"
