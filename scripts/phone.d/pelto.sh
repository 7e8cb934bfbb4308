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
mkdir -p "$root/modem"
[ -e "$root/modem/at.script" ] || at_script > "$root/modem/at.script"
"$PHONE_BUILD/bin/modem" --dir "$root/modem" \
    --channel diag="$root/dev/sdiag_w" --channel log="$root/dev/slog_w" --channel at="$root/dev/stty_w31,at=0" \
    --cable pc_diag="$root/dev/vser" --cable pc_log="$root/dev/pc_log" --cable pc_at="$root/dev/ttyGS0" \
    >"$root/logs/modem.log" 2>&1 &
pids+=($!)
wait_for "$root/logs/modem.log" 'modem: ready'
# The media server's audio tuning FIFOs (what it is told: $root/data/misc/media/tuning.log).
start_program audiopara-tuning "$PHONE_BUILD/bin/audiopara-tuning"
start_program pelto "$PHONE_BUILD/bin/pelto" -p w -l /dev/pc_log
wait_for "$root/logs/pelto.log" "eng_vdiag_wthread"
cable() { awk -v name="$1" '$2 == name && $3 == "cable" {print $4}' "$root/logs/modem.log"; }
reach pelto "printf 'AT+CGSN\\r' > $(cable pc_at); timeout 5 sed '/OK/q' $(cable pc_at)   # the PC's AT serial; diagnostic frames: $(cable pc_diag), modem logs: $(cable pc_log)"
echo "phone: pelto's plug-in libraries go in $root/system/lib/pelto (read at the first frame); the modem"
echo "       records what it gets in $root/modem/NAME.rx, and sends what is written to $root/modem/NAME.tx"
