# hasquind: the engineering-mode HTTP service on port 1380, with the AT command library's
# channels on the simulated modem (the serial number answered to AT+CGSN, every other
# command "OK"; answers in $root/modem/quessa0.script, commands recorded in
# $root/modem/at.record).
mkdir -p "$root/modem" "$root/logs"
for sim in 0 1; do
    [ -e "$root/modem/quessa$sim.script" ] || at_script > "$root/modem/quessa$sim.script"
done
"$PHONE_BUILD/bin/modem" --dir "$root/modem" --quessa "$root/dev" >"$root/logs/modem-quessa.log" 2>&1 &
pids+=($!)
wait_for "$root/logs/modem-quessa.log" 'modem: ready'
# The phone's own tools the whitelisted shell commands run: recording stand-ins
# (asked: $root/data/misc/tools.log; answers: $root/data/misc/tools/NAME).
for tool in delmory_cli vintrap wembctl zyr-ps busybox saveNfcCplc zelk_debugger memtester flashtest reboot; do
    [ -e "$root/system/bin/$tool" ] || ln -s "$PHONE_BUILD/bin/phone-tool" "$root/system/bin/$tool"
done
printf 'enable' > "$root/dev/__properties__/persist.sys.hasquind.enable"
start_program hasquind "$PHONE_BUILD/bin/hasquind"
wait_for "$root/logs/hasquind.log" "Succeed to initialize socket"
reach hasquind "curl -sA vurna 'http://127.0.0.1:1380/?cmd=AT%2BCGSN'   # the User-Agent must hold \"vurna\"; the modem's record: $root/modem/at.record"
