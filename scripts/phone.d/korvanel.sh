# korvanel: the factory test program on the host display stand-in, driven by keys.
# Sourced by scripts/phone ($root, $here, $PHONE_BUILD and start_program are set there).
mkdir -p "$root/system/lib" "$root/system/fonts" "$root/system/etc" "$root/data/quib" "$root/dev/input"
freetype=$(ls /usr/lib/*/libfreetype.so.6 2>/dev/null | head -1)
[ -e "$root/system/lib/libft2.so" ] || ln -s "$freetype" "$root/system/lib/libft2.so"
[ -e "$root/system/fonts/DroidSansFallback.ttf" ] ||
    ln -s /usr/share/fonts/truetype/dejavu/DejaVuSans.ttf "$root/system/fonts/DroidSansFallback.ttf"
[ -e "$root/system/etc/PCBA.conf" ] || cp "$here/tests/korvanel/data/PCBA.conf" "$root/system/etc/PCBA.conf"
[ -e "$root/system/bin/logcat" ] || ln -s "$PHONE_BUILD/bin/logcat" "$root/system/bin/logcat"
[ -e "$root/dev/adf0" ] || echo "480x854" > "$root/dev/adf0"
# Keys: one name or code per line into $root/keys reaches /dev/input/event0.
[ -p "$root/keys" ] || mkfifo "$root/keys"
[ -p "$root/dev/input/event0" ] || mkfifo "$root/dev/input/event0"
mkdir -p "$root/logs" "$root/modem"
# The modem's AT ttys /dev/stty_w0..4 (1 and 4 carry SIM 1 and 2, 2 the call test), recorded in
# $root/modem/at.record with every other AT channel's commands.
for n in 0 1 2 3 4; do
    [ -e "$root/modem/stty_w$n.script" ] || at_script > "$root/modem/stty_w$n.script"
done
# Two SIMs: korvanel's start-up reads the modem's version and IMEIs on channels 1 and 4.
setprop_default ro.modem.w.count 2
"$PHONE_BUILD/bin/modem" --dir "$root/modem" --at-ttys "$root/dev/stty_w" \
    >"$root/logs/modem-korvanel.log" 2>&1 &
pids+=($!)
wait_for "$root/logs/modem-korvanel.log" 'modem: ready'
"$PHONE_BUILD/bin/input-keys" "$root" event0 <>"$root/keys" 2>"$root/logs/input-keys.log" &
pids+=($!)
# The audio service's end of the audio test pipe: each command is a line of
# $root/data/misc/audio/commands.
mkdir -p "$root/dev/pipe" "$root/data/misc/audio"
start_program audio-pipe "$PHONE_BUILD/bin/audio-pipe" /dev/pipe/mmi.audio.ctrl /data/misc/audio/commands
wait_for "$root/logs/audio-pipe.log" 'audio-pipe: ready'
start_program korvanel "$PHONE_BUILD/bin/korvanel"
wait_for "$root/logs/korvanel.log" "show root menu"
reach korvanel "echo down > $root/keys   # keys: up down enter power voldown volup back menu pass fail next, or a code; the screen: $root/data/misc/display/screen.png (raw: screen.raw, 480x854); results: $root/productinfo/"
